#include "modules/amps/nam/NAMModule.h"

#include "common/DataFolder.h"
#include "common/Utf8Text.h"
#include "common/SkelmorQueue.h"
#include "dsp/namamp/NamToneStack.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/BookmarkStore.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/nam/NamTestModels.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/BusyCore.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/ChangeSignal.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempFolder.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
    constexpr int host = 9;
    constexpr int block = 128;
    constexpr double rate = 48000.0;

    // The worker's queue, which tells a waiting test whenever the worker has taken input or handed output over.
    class WatchedQueue final : public JuceSkelmorQueue
    {
    public:
        using JuceSkelmorQueue::JuceSkelmorQueue;

        bool ReadInput (float* destination, int32_t count) override
        {
            const bool read = JuceSkelmorQueue::ReadInput (destination, count);
            changed.Notify();
            return read;
        }
        bool WriteOutput (const float* source, int32_t count) override
        {
            const bool written = JuceSkelmorQueue::WriteOutput (source, count);
            changed.Notify();
            return written;
        }

        ChangeSignal changed;
    };

    class EngineAPI : public CabledModuleAPI
    {
    public:
        EngineAPI() : CabledModuleAPI (host)
        {
            for (auto& line : fileLines)
                line.reserve (200);
        }
        bool GetAudioFormat (int& r, int& b) override
        {
            r = static_cast<int> (rate);
            b = block;
            return true;
        }
        SkelmorQueue* CreateQueue (int count) override { return new WatchedQueue (count < 2 ? 1 : count); }
        void Log (const std::string& text, bool) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            logged.push_back ({ text, std::this_thread::get_id() });
        }
        // As the interface's: what is shown is logged.
        void ShowMessage (const std::string& text) override { Log (text, true); }
        std::vector<std::pair<std::string, std::thread::id>> Logged()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return logged;
        }
        // Kept without the heap, as the interface keeps it: it comes from the audio thread.
        void LogToFile (std::string_view text) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            fileLines[fileLineCount++ % fileLines.size()].assign (text.data(), std::min (text.size(), fileLines[0].capacity()));
        }
        std::vector<std::string> FileLines()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return { fileLines.begin(), fileLines.begin() + static_cast<long> (std::min (fileLineCount, fileLines.size())) };
        }
        int32_t GetLargestHostBlock() override { return largestHostBlock; }

        int32_t largestHostBlock = 0;

    private:
        std::mutex mutex;
        std::vector<std::pair<std::string, std::thread::id>> logged;
        std::array<std::string, 8> fileLines;
        size_t fileLineCount = 0;
    };

    const std::vector<float> tapsA { 0.25f, -0.5f, 1.0f }, tapsB { 0.5f, 0.5f, -0.25f };

    std::string WriteLinear (const TempFolder& folder, const std::string& name, const std::vector<float>& taps)
    {
        const NamTestModels::ModelText model ("Linear", R"({"receptive_field": 3, "bias": false})", taps, rate);
        const auto file = folder.GetChild (name);
        EXPECT_TRUE (file.replaceWithText (NamTestModels::ToJson (model)));
        return file.getFullPathName().toStdString();
    }

    // The three-tap FIR of a whole signal, oldest tap first.
    std::vector<double> Fir (const std::vector<float>& taps, const std::vector<float>& x)
    {
        std::vector<double> y (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            for (size_t k = 0; k < 3; ++k)
                if (i + k >= 2)
                    y[i] += static_cast<double> (taps[k]) * x[i + k - 2];
        return y;
    }

    std::vector<float> Sine (int blocks, double frequency, double amplitude)
    {
        std::vector<float> x (static_cast<size_t> (blocks * block));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float> (amplitude * std::sin (2.0 * M_PI * frequency * static_cast<double> (i) / rate));
        return x;
    }

    WatchedQueue& QueueOf (NAMProcessor& node)
    {
        return static_cast<WatchedQueue&> (*node.GetNeuralAmp().queue);
    }

    // As the audio thread would, a block at a time, leaving the worker time to answer before the next one.
    void WaitForWorker (NAMProcessor& node, bool answers)
    {
        auto& ring = QueueOf (node);
        ring.changed.WaitUntil ([&] {
            return ring.GetInputReady() == 0 && (! answers || ring.GetOutputReady() >= NAMModule::queueChannels * block);
        });
    }

    void PlayBlock (NAMProcessor& node, AudioBlock& audio)
    {
        SkelmorFrame frame;
        bool extra = false;
        node.ProcessBlock (audio, &frame, &extra);
    }

    // As a host's callbacks run them: the blocks of each group back to back, then time for the worker to answer all
    // of them, of which inFlight wait to be played (none when the worker does not answer); returns what came out.
    std::vector<float> PlayInGroups (NAMProcessor& node, const std::vector<float>& x, const std::vector<int>& groups,
                                     size_t inFlight)
    {
        std::vector<float> out (x.size());
        auto& ring = QueueOf (node);
        size_t played = 0;
        for (size_t group = 0; played * block < x.size(); ++group)
        {
            for (int b = 0; b < groups[group % groups.size()] && played * block < x.size(); ++b, ++played)
            {
                AudioBlock audio (AudioBlock::mono, block);
                std::copy_n (x.begin() + static_cast<long> (played * block), block, audio.GetMono()->samples);
                PlayBlock (node, audio);
                std::copy_n (audio.GetMono()->samples, block, out.begin() + static_cast<long> (played * block));
            }
            const size_t waiting = std::min (played, inFlight);
            ring.changed.WaitUntil ([&] {
                return ring.GetInputReady() == 0
                       && static_cast<size_t> (ring.GetOutputReady()) >= waiting * NAMModule::queueChannels * block;
            });
        }
        return out;
    }

    // Plays mono blocks of the signal one at a time; returns what came out.
    std::vector<float> PlayMono (NAMProcessor& node, const std::vector<float>& x, bool answers = true)
    {
        return PlayInGroups (node, x, { 1 }, answers ? 1 : 0);
    }

    struct SavedState
    {
        explicit SavedState (const std::string& lines) : text ("host 9 : Neural Amp\n{\n" + lines + "}")
        {
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            data.state = parser.ParseNode (nullptr);
        }
        std::string text;
        TextTreePool pool;
        LoadData data;
    };

    std::string Saved (NAMProcessor& node)
    {
        ByteBuffer writer;
        EXPECT_TRUE (node.SaveState (writer, nullptr, false));
        int32_t depth = 0;
        return FormatIndentedText (writer, depth);
    }

    // Samples from the gate's opening on (about 20 ms) against the FIR of the input the given blocks earlier.
    void ExpectFirLate (const std::vector<float>& out, const std::vector<double>& fir, size_t blocksLate,
                        const std::string& what)
    {
        const size_t from = (blocksLate + 7) * block;
        for (size_t i = from; i < out.size(); ++i)
            ASSERT_NEAR (out[i], fir[i - blocksLate * block], 1e-5) << what << " at " << i;
    }

    void ExpectFirOneBlockLate (const std::vector<float>& out, const std::vector<double>& fir, const std::string& what)
    {
        ExpectFirLate (out, fir, 1, what);
    }
}

TEST (NAMModule, ModelOutputOneBlockLateOnceTheGateIsOpen)
{
    TempFolder folder;
    const auto model = WriteLinear (folder, "tiny_linear.nam", tapsA);
    const auto x = Sine (40, 1000.0, 0.5);
    const auto fir = Fir (tapsA, x);

    std::vector<float> outputs[2];
    for (const int32_t kind : { 1, 0 }) // DEFAULT at 0.5 is flat, so "EQ DISABLED" changes nothing
    {
        EngineAPI api;
        NAMProcessor node (api, host, LoadData {}, model);
        auto& amp = node.GetNeuralAmp();
        amp.toneStackSelector.DoAction (kind);
        node.PrepareModule (static_cast<int> (rate), block);
        const auto out = PlayMono (node, x);

        // Block 0 finds nothing processed yet; no later block does.
        for (int i = 0; i < block; ++i)
            ASSERT_EQ (out[static_cast<size_t> (i)], 0.0f);
        EXPECT_EQ (amp.GetUnderflowCount(), 1);
        ExpectFirOneBlockLate (out, fir, kind == 1 ? "DEFAULT" : "EQ DISABLED");
        EXPECT_EQ (amp.GetKindInUse(), kind);
        EXPECT_EQ (amp.GetCurrentState()->toneStacks[0] == nullptr, kind == 0);
        // A mono block runs the model once, on channel 0.
        EXPECT_TRUE (amp.GetCurrentState()->channels[0].runner.HasModel());
        EXPECT_FALSE (amp.GetCurrentState()->channels[1].runner.HasModel());
        outputs[kind == 1 ? 0 : 1] = out;
    }
    EXPECT_EQ (outputs[0], outputs[1]);
}

// A host block of 1024 frames is run as eight engine blocks back to back, one of 441 as three or four: as many blocks
// as the largest host block holds are in flight, each block's result played that many blocks later, which leaves
// the worker a host block's time for it, and that delay is the latency the amp adds. No block after the first few,
// which the latency covers, comes out silent.
TEST (NAMModule, AsManyBlocksAreInFlightAsTheLargestHostBlockHolds)
{
    TempFolder folder;
    const auto model = WriteLinear (folder, "tiny_linear.nam", tapsA);
    const auto x = Sine (64, 1000.0, 0.5);
    const auto fir = Fir (tapsA, x);
    struct Case
    {
        int32_t largestHostBlock;
        std::vector<int> groups;
        size_t blocksLate;
    };
    for (const auto& c : { Case { 1024, { 8 }, 8 }, Case { 441, { 3, 4, 3, 4, 4 }, 4 }, Case { 128, { 1 }, 1 },
                           Case { 0, { 1 }, 1 } })
    {
        const auto what = "largest host block " + std::to_string (c.largestHostBlock);
        EngineAPI api;
        api.largestHostBlock = c.largestHostBlock;
        NAMProcessor node (api, host, LoadData {}, model);
        node.PrepareModule (static_cast<int> (rate), block);
        EXPECT_EQ (node.GetAddedLatency(), static_cast<int> (c.blocksLate) * block) << what;
        const auto out = PlayInGroups (node, x, c.groups, c.blocksLate);
        ExpectFirLate (out, fir, c.blocksLate, what);
        EXPECT_EQ (node.GetNeuralAmp().GetUnderflowCount(), static_cast<int64_t> (c.blocksLate)) << what;
    }
}

namespace
{
    class Renderer final : public DedicatedInputSource
    {
    public:
        explicit Renderer (bool offline) : offline (offline) {}
        void SetDedicatedInputListener (DedicatedAudioInput*) override {}
        void RemoveDedicatedInputListener (DedicatedAudioInput*) override {}
        bool IsNonRealtime() const override { return offline; }

        const bool offline;
    };
}

// A host rendering offline calls block after block at once: every block still carries the model's output one block
// late, where a real-time render would find most of them not yet processed, and a render whose worker shares one
// busy processor with it comes out the same to the bit. A worker that has stopped costs the render one wait to the
// bound, and later blocks do not wait for it.
TEST (NAMModule, OfflineRenderingWaitsForTheWorker)
{
    TempFolder folder;
    const auto model = WriteLinear (folder, "tiny_linear.nam", tapsA);
    const Renderer offline (true);
    const auto x = Sine (200, 1000.0, 0.5);
    const auto fir = Fir (tapsA, x);

    EngineAPI api;
    const auto render = [&] (NAMProcessor& node) {
        node.PrepareModule (static_cast<int> (rate), block);
        std::vector<float> out (x.size());
        for (size_t start = 0; start < x.size(); start += block)
        {
            AudioBlock audio (AudioBlock::mono, block);
            std::copy_n (x.begin() + static_cast<long> (start), block, audio.GetMono()->samples);
            PlayBlock (node, audio);
            std::copy_n (audio.GetMono()->samples, block, out.begin() + static_cast<long> (start));
        }
        return out;
    };
    std::vector<float> starved;
    {
        const BusyCore busy;
        ASSERT_TRUE (busy.IsPinned());
        NAMProcessor busyNode (api, host, LoadData {}, model, &offline);
        starved = render (busyNode);
        EXPECT_EQ (busyNode.GetNeuralAmp().GetOfflineWait().GetTimeOuts(), 0);
        EXPECT_EQ (busyNode.GetNeuralAmp().GetUnderflowCount(), 1);
    }

    NAMProcessor node (api, host, LoadData {}, model, &offline);
    auto& amp = node.GetNeuralAmp();
    const auto out = render (node);
    for (int i = 0; i < block; ++i)
        ASSERT_EQ (out[static_cast<size_t> (i)], 0.0f);
    ExpectFirOneBlockLate (out, fir, "offline");
    EXPECT_EQ (starved, out);
    EXPECT_EQ (amp.GetUnderflowCount(), 1);
    const auto& wait = amp.GetOfflineWait();
    EXPECT_EQ (wait.GetTimeOuts(), 0);
    EXPECT_EQ (wait.GetRefusals(), 0);

    // The last block the worker did still plays.
    node.Shutdown();
    ASSERT_TRUE (node.WaitForWorkerLoopToEnd (30000));
    const auto began = std::chrono::steady_clock::now();
    for (int b = 0; b < 21; ++b)
    {
        AudioBlock audio (AudioBlock::mono, block);
        std::fill_n (audio.GetMono()->samples, block, 0.5f);
        PlayBlock (node, audio);
        EXPECT_EQ (audio.GetMono()->samples[0] == 0.0f, b > 0) << b;
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE (took, OfflineWait::defaultBound);
    EXPECT_LT (took, 2 * OfflineWait::defaultBound);
    EXPECT_EQ (wait.GetTimeOuts(), 1);
    EXPECT_EQ (wait.GetRefusals(), 19);
    EXPECT_EQ (OfflineWait::TakeUnreportedTimeOuts(), 1);
    EXPECT_EQ (OfflineWait::TakeUnreportedTimeOuts(), 0);
}

// The worker's side of a model change, of tone-stack changes and of a host reset: the new state is taken, the old one
// set aside for release elsewhere, every tone stack was built with the state, the reset's prewarm needs no memory of
// its own, and nothing is logged.
TEST (NAMModule, TheWorkerTakesStatesAndToneStacksWithoutTouchingTheHeap)
{
    TempFolder folder;
    EngineAPI api;
    NAMProcessor node (api, host, LoadData {}, WriteLinear (folder, "a.nam", tapsA));
    auto& amp = node.GetNeuralAmp();
    // Not prepared through the node, so no worker runs: this thread plays the worker's blocks.
    amp.Prepare (false, static_cast<int32_t> (rate), block);
    const auto modelB = WriteLinear (folder, "b.nam", tapsB);
    amp.LoadFile (modelB);
    ASSERT_TRUE (amp.HasPendingState());

    const auto x = Sine (1, 440.0, 0.5);
    MonoBuffer samples;
    samples.count = block;
    AudioThreadAllocations::Reset();
    {
        const AudioThreadAllocations::ScopedAudioThread worker;
        amp.ResetHostStream();
        for (const int32_t kind : { 4, 0, 7, 1 })
        {
            amp.toneStackSelector.DoAction (kind);
            for (int32_t c = 0; c < NAMModule::queueChannels; ++c)
            {
                std::copy (x.begin(), x.end(), samples.samples);
                ASSERT_TRUE (amp.ProcessThreadBlock (c, samples));
            }
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_EQ (amp.GetCurrentState()->modelPath, modelB);
    EXPECT_EQ (amp.GetKindInUse(), 1);
    EXPECT_NE (amp.GetCurrentState()->toneStacks[0], nullptr);
    EXPECT_TRUE (amp.HasRetiredState());
    EXPECT_TRUE (api.Logged().empty());

    // The face hands the state set aside to the message thread; the worker may then take the next one.
    std::thread face ([&] { amp.RetireToMessageThread(); });
    face.join();
    EXPECT_FALSE (amp.HasRetiredState());
    PumpMessages (10);
    amp.LoadFile (modelB);
    ASSERT_TRUE (amp.HasPendingState());
    samples.count = block;
    ASSERT_TRUE (amp.ProcessThreadBlock (0, samples));
    EXPECT_FALSE (amp.HasPendingState());
    EXPECT_TRUE (amp.HasRetiredState());

    // Without a face, the next load releases it, on the loading thread.
    amp.LoadFile (modelB);
    EXPECT_FALSE (amp.HasRetiredState());
    EXPECT_TRUE (amp.HasPendingState());
}

// A host reset starts the amp afresh: the model reset and prewarmed, the gate closed, the knobs' smoothing and the
// tone stack at the knobs, and what the worker made of the audio before not played after it. The same audio then
// comes out to the bit as from an amp just built with those knobs; without the reset the amp still holds what it
// played before.
TEST (NAMModule, AHostResetStartsTheAmpAfresh)
{
    TempFolder folder;
    const std::vector<NamTestModels::WaveNetArray> arrays { { 1, 1, 4, 3, { 1, 2, 4, 8, 16, 32, 64 }, false, true } };
    const NamTestModels::ModelText wavenet ("WaveNet", NamTestModels::WaveNetConfig (arrays),
                                            NamTestModels::SeededWeights (NamTestModels::WaveNetWeightCount (arrays), 5), rate);
    const auto model = folder.GetChild ("wavenet.nam");
    ASSERT_TRUE (model.replaceWithText (NamTestModels::ToJson (wavenet)));
    const auto setKnobs = [] (EngineAPI& api) {
        api.SetParameterValue (host, NAMModule::inputParameter, 0.7f);
        api.SetParameterValue (host, NAMModule::bassParameter, 0.8f);
        api.SetParameterValue (host, NAMModule::trebleParameter, 0.3f);
    };
    const auto x = Sine (40, 330.0, 0.5);

    EngineAPI freshApi;
    setKnobs (freshApi);
    NAMProcessor fresh (freshApi, host, LoadData {}, model.getFullPathName().toStdString());
    fresh.PrepareModule (static_cast<int> (rate), block);
    const auto first = PlayMono (fresh, x);
    ASSERT_GT (AudioMeasurement::Rms (first.data() + 10 * block, 30 * block), 0.01);

    EngineAPI api;
    setKnobs (api);
    NAMProcessor node (api, host, LoadData {}, model.getFullPathName().toStdString());
    node.PrepareModule (static_cast<int> (rate), block);
    PlayMono (node, Sine (40, 220.0, 0.9));
    const auto held = PlayMono (node, x);
    EXPECT_NE (std::vector<float> (held.begin() + block, held.end()), std::vector<float> (first.begin() + block, first.end()));

    node.GetNeuralAmp().ResetHostStream();
    EXPECT_EQ (PlayMono (node, x), first);
    EXPECT_EQ (node.GetNeuralAmp().GetUnderflowCount(), 2);
}

// Blocks still waiting for the worker when the host resets are dropped unheard (a model that reaches far back used to
// play them again long after), and what it made of them is not played: from the reset on the amp plays as one just
// built, to the bit.
TEST (NAMModule, AResetDropsTheBlocksStillQueued)
{
    TempFolder folder;
    const auto model = WriteLinear (folder, "tiny_linear.nam", tapsA);
    const auto x = Sine (40, 330.0, 0.5);
    EngineAPI freshApi;
    freshApi.largestHostBlock = 1024;
    NAMProcessor fresh (freshApi, host, LoadData {}, model);
    fresh.PrepareModule (static_cast<int> (rate), block);
    const auto first = PlayInGroups (fresh, x, { 8 }, 8);

    EngineAPI api;
    api.largestHostBlock = 1024;
    NAMProcessor node (api, host, LoadData {}, model);
    auto& amp = node.GetNeuralAmp();
    // No worker runs yet: a host block's blocks wait in the queue at the reset.
    amp.Prepare (false, static_cast<int32_t> (rate), block);
    for (int b = 0; b < 8; ++b)
    {
        AudioBlock audio (AudioBlock::mono, block);
        std::fill_n (audio.GetMono()->samples, block, 0.9f);
        PlayBlock (node, audio);
    }
    ASSERT_EQ (QueueOf (node).GetInputReady(), 8 * NAMModule::queueChannels * block);
    amp.ResetHostStream();
    node.PrepareModule (static_cast<int> (rate), block);
    EXPECT_EQ (PlayInGroups (node, x, { 8 }, 8), first);
}

TEST (NAMModule, StereoRunsBothChannelsAndOtherLayoutsUnderflow)
{
    TempFolder folder;
    EngineAPI api;
    NAMProcessor node (api, host, LoadData {}, WriteLinear (folder, "a.nam", tapsA));
    auto& amp = node.GetNeuralAmp();
    node.PrepareModule (static_cast<int> (rate), block);

    const auto left = Sine (30, 1000.0, 0.5), right = Sine (30, 330.0, 0.3);
    std::vector<float> outLeft (left.size()), outRight (right.size());
    for (size_t start = 0; start < left.size(); start += block)
    {
        AudioBlock audio (AudioBlock::stereo, block);
        std::copy_n (left.begin() + static_cast<long> (start), block, audio.GetStereo()->left);
        std::copy_n (right.begin() + static_cast<long> (start), block, audio.GetStereo()->right);
        PlayBlock (node, audio);
        std::copy_n (audio.GetStereo()->left, block, outLeft.begin() + static_cast<long> (start));
        std::copy_n (audio.GetStereo()->right, block, outRight.begin() + static_cast<long> (start));
        WaitForWorker (node, true);
    }
    ExpectFirOneBlockLate (outLeft, Fir (tapsA, left), "left");
    ExpectFirOneBlockLate (outRight, Fir (tapsA, right), "right");
    EXPECT_TRUE (amp.GetCurrentState()->channels[1].runner.HasModel());
    EXPECT_EQ (amp.GetUnderflowCount(), 1);

    // Eight channels and six strings are not what the two-channel queue carries: silence every block.
    AudioBlock eight (AudioBlock::eightChannels, block);
    eight.EightChannelPlane()->pairs[0].left[5] = 0.7f;
    PlayBlock (node, eight);
    EXPECT_EQ (eight.eightChannelPlane->pairs[0].left[5], 0.0f);
    AudioBlock strings (AudioBlock::sixStrings, block);
    PlayBlock (node, strings);
    EXPECT_EQ (amp.GetUnderflowCount(), 3);

    // Enable at exactly 0.5 is off: the block passes untouched and nothing is queued.
    api.SetParameterValue (host, NAMModule::enableParameter, 0.5f);
    WaitForWorker (node, false);
    const int32_t queued = QueueOf (node).GetInputReady();
    AudioBlock passed (AudioBlock::mono, block);
    passed.GetMono()->samples[3] = 0.25f;
    PlayBlock (node, passed);
    EXPECT_EQ (passed.GetMono()->samples[3], 0.25f);
    EXPECT_EQ (QueueOf (node).GetInputReady(), queued);
    EXPECT_EQ (amp.GetUnderflowCount(), 3);
}

TEST (NAMModule, ToneStackAndModelChangesReachTheWorkerBetweenBlocks)
{
    TempFolder folder;
    EngineAPI api;
    const auto modelB = WriteLinear (folder, "b.nam", tapsB);
    NAMProcessor node (api, host, LoadData {}, WriteLinear (folder, "a.nam", tapsA));
    auto& amp = node.GetNeuralAmp();
    node.PrepareModule (static_cast<int> (rate), block);
    PlayMono (node, Sine (4, 500.0, 0.5));

    // "TWIN" is built at the next worker block.
    amp.toneStackSelector.DoAction (4);
    PlayMono (node, Sine (1, 500.0, 0.5));
    EXPECT_EQ (amp.GetKindInUse(), 4);
    auto* twin = dynamic_cast<NamToneStack*> (amp.GetCurrentState()->toneStacks[1]);
    ASSERT_NE (twin, nullptr);
    EXPECT_STREQ (NamToneStack::Models()[static_cast<size_t> (twin->GetModel())].name, "TWIN");
    amp.toneStackSelector.DoAction (0);

    // A model loaded while audio plays: no block is skipped, and each block is wholly one model's.
    // Blocks go on until the loader has finished and a few more have played; a slow machine (or a sanitizer) may
    // need many blocks for the load, and one that has not finished it after all the blocks played while it ran
    // finishes it before the last few, so that the switch between blocks is still heard.
    constexpr size_t playedWhileLoading = 4000, maxBlocks = playedWhileLoading + 64;
    const auto x = Sine (static_cast<int> (maxBlocks), 700.0, 0.5);
    std::vector<float> out (x.size());
    std::atomic<bool> loaded { false };
    std::thread loader;
    size_t blocks = 0;
    for (int after = 0; blocks < maxBlocks && after < 4; ++blocks)
    {
        const size_t start = blocks * block;
        if (blocks == 10)
            loader = std::thread ([&] {
                amp.LoadFile (modelB);
                loaded = true;
            });
        if (blocks == playedWhileLoading)
            loader.join();
        AudioBlock audio (AudioBlock::mono, block);
        std::copy_n (x.begin() + static_cast<long> (start), block, audio.GetMono()->samples);
        PlayBlock (node, audio);
        std::copy_n (audio.GetMono()->samples, block, out.begin() + static_cast<long> (start));
        WaitForWorker (node, true);
        if (loaded.load() && ! amp.HasPendingState())
            ++after;
    }
    if (loader.joinable())
        loader.join();
    EXPECT_EQ (amp.GetCurrentState()->modelPath, modelB);
    EXPECT_EQ (amp.GetUnderflowCount(), 1);
    EXPECT_EQ (amp.GetModelPath(), modelB);

    // Every block is one model's output, with the new model's gate opening over its first blocks.
    const auto firA = Fir (tapsA, x), firB = Fir (tapsB, x);
    bool switched = false;
    for (size_t b = 2; b < blocks; ++b)
    {
        double errorA = 0.0, errorB = 0.0, level = 0.0;
        for (size_t i = b * block + 2; i < (b + 1) * block; ++i)
        {
            errorA = std::max (errorA, std::abs (out[i] - firA[i - block]));
            errorB = std::max (errorB, std::abs (out[i] - firB[i - block]));
            level = std::max (level, std::abs (static_cast<double> (out[i])));
        }
        if (! switched && errorA >= 1e-5)
            switched = true;
        if (! switched)
            continue;
        // From the switch on no block is lost: the output grows into model B's and then is it.
        ASSERT_FALSE (errorA < 1e-5 && errorB >= 1e-5) << "back to the old model at block " << b;
    }
    EXPECT_TRUE (switched);
    double lastError = 0.0;
    for (size_t i = (blocks - 1) * block; i < blocks * block; ++i)
        lastError = std::max (lastError, std::abs (out[i] - firB[i - block]));
    EXPECT_LT (lastError, 1e-5);
}

TEST (NAMModule, LoadingFiles)
{
    TempFolder folder;
    const auto model = WriteLinear (folder, "amp.nam", tapsA);

    // Before the first preparation the module has no rate: nothing changes.
    EngineAPI api;
    NAMProcessor node (api, host, LoadData {});
    auto& amp = node.GetNeuralAmp();
    amp.LoadFile (model);
    EXPECT_FALSE (amp.HasPendingState());
    EXPECT_EQ (amp.GetModelPath(), "");

    // A bookmark in the store stands for the model; the model is read from a copy in the instance's own folder,
    // which a reload replaces and which goes with the instance.
    amp.Prepare (false, static_cast<int32_t> (rate), block);
    const juce::File bookmark (TextFromUtf8 (ResolveDataFolder ("Bookmarks")) + "/amp.nam.bookmark");
    ASSERT_TRUE (WriteBookmark (bookmark, TextFromUtf8 (model)));
    std::string copies[2];
    for (auto& copy : copies)
    {
        amp.LoadFile (bookmark.getFullPathName().toStdString());
        ASSERT_TRUE (amp.HasPendingState());
        node.PrepareModule (static_cast<int> (rate), block);
        PlayMono (node, Sine (2, 500.0, 0.5));
        ASSERT_FALSE (amp.HasPendingState());
        copy = amp.GetCurrentState()->modelPath;
        EXPECT_TRUE (amp.GetCurrentState()->channels[0].runner.HasModel());
    }
    const juce::File instance (TextFromUtf8 (ResolveDataFolder ("Temp/Neural Amp/" + amp.GetInstanceFolder())));
    EXPECT_EQ (copies[0], copies[1]);
    EXPECT_EQ (juce::File (TextFromUtf8 (copies[0])), instance.getChildFile ("amp.nam"));
    EXPECT_TRUE (juce::File (TextFromUtf8 (copies[0])).hasIdenticalContentTo (juce::File (TextFromUtf8 (model))));
    EXPECT_EQ (instance.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // A bookmark outside the store is not honoured: a state without models, which plays silence.
    const auto stray = folder.GetChild ("stray.nam.bookmark");
    ASSERT_TRUE (WriteBookmark (stray, TextFromUtf8 (model)));
    amp.LoadFile (stray.getFullPathName().toStdString());
    PlayMono (node, Sine (2, 500.0, 0.5));
    EXPECT_FALSE (amp.GetCurrentState()->channels[0].runner.HasModel());
    EXPECT_TRUE (instance.isDirectory());
}

// A model the runtime refuses leaves the amp silent, as any model it cannot load does, and is the module's file
// problem once, by its path and the rule it breaks: a patch's loader logs it with the module's name, and a model the
// user picks is shown and logged. A bookmark from outside the bookmark store is refused the same way. The model that
// can be loaded plays after them.
TEST (NAMModule, ARefusedModelIsNamedWithTheRuleItBreaks)
{
    TempFolder folder;
    const auto write = [&folder] (const std::string& name, const NamTestModels::ModelText& model) {
        const auto file = folder.GetChild (name);
        EXPECT_TRUE (file.replaceWithText (NamTestModels::ToJson (model)));
        return file.getFullPathName().toStdString();
    };
    const auto shortOfWeights = write ("short.nam", { "Linear", R"({"receptive_field": 3, "bias": false})", { 0.5f, 0.5f }, rate });
    const auto costly = write ("costly.nam", { "Linear", R"({"receptive_field": 65536, "bias": false})",
                                               std::vector<float> (65536, 0.0f), rate });
    const auto stray = folder.GetChild ("stray.nam.bookmark");
    ASSERT_TRUE (WriteBookmark (stray, TextFromUtf8 (WriteLinear (folder, "amp.nam", tapsA))));

    EngineAPI api;
    NAMProcessor node (api, host, LoadData {}, shortOfWeights);
    auto& amp = node.GetNeuralAmp();
    EXPECT_EQ (amp.TakeFileProblem(), "Refused " + shortOfWeights + ": the architecture needs 3 weights, the file holds 2.");
    EXPECT_EQ (amp.TakeFileProblem(), "");
    EXPECT_FALSE (amp.FileExists());
    node.PrepareModule (static_cast<int> (rate), block);
    for (const float v : PlayMono (node, Sine (10, 440.0, 0.5)))
        ASSERT_EQ (v, 0.0f);

    const std::pair<std::string, std::string> picks[] {
        { costly, "Refused " + costly + ": it takes the work of 65600 multiply-adds a sample at 48000 Hz, 3.1 billion a "
                  "second, more than the 2.0 billion a model may take to keep up with real time." },
        { stray.getFullPathName().toStdString(), "Refused " + stray.getFullPathName().toStdString()
                                                     + ": a bookmark is followed only from the data folder's Bookmarks folder." },
    };
    for (const auto& [path, refusal] : picks)
    {
        amp.LoadChosenFile (path);
        const auto logged = api.Logged();
        ASSERT_FALSE (logged.empty());
        EXPECT_EQ (logged.back().first, refusal);
        EXPECT_FALSE (amp.FileExists());
    }
    EXPECT_EQ (api.Logged().size(), 2u);

    amp.LoadChosenFile (WriteLinear (folder, "good.nam", tapsA));
    EXPECT_EQ (api.Logged().size(), 2u);
    EXPECT_TRUE (amp.FileExists());
    const auto x = Sine (20, 440.0, 0.5);
    ExpectFirOneBlockLate (PlayMono (node, x), Fir (tapsA, x), "the model picked after the refusals");
}

// Without a model every enabled block underflows into silence, counted but not logged: the amp is not behind. A worker
// that falls behind is said in the plug-in's log, from the audio thread without touching the heap, once for the
// blocks it missed within a second; a model that keeps up is said nowhere.
TEST (NAMModule, UnderflowsAreCountedAndAWorkerFallingBehindIsLogged)
{
    EngineAPI api;
    NAMProcessor node (api, host, LoadData {});
    auto& amp = node.GetNeuralAmp();
    node.PrepareModule (static_cast<int> (rate), block);
    for (const float v : PlayMono (node, Sine (20, 440.0, 0.5), false))
        ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (amp.GetUnderflowCount(), 20);
    EXPECT_TRUE (api.FileLines().empty());
    EXPECT_TRUE (api.Logged().empty());

    TempFolder folder;
    EngineAPI playing;
    NAMProcessor kept (playing, host, LoadData {}, WriteLinear (folder, "amp.nam", tapsA));
    kept.PrepareModule (static_cast<int> (rate), block);
    PlayMono (kept, Sine (10, 440.0, 0.5));
    EXPECT_EQ (kept.GetNeuralAmp().GetUnderflowCount(), 1);
    EXPECT_TRUE (playing.FileLines().empty());

    // The worker stops: the block it answered before still plays, none after.
    kept.Shutdown();
    ASSERT_TRUE (kept.WaitForWorkerLoopToEnd (30000));
    AudioBlock audio (AudioBlock::mono, block);
    float* samples = audio.GetMono()->samples;
    AudioThreadAllocations::Reset();
    {
        const AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int b = 0; b < 20; ++b)
        {
            std::fill_n (samples, block, 0.5f);
            PlayBlock (kept, audio);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_EQ (kept.GetNeuralAmp().GetUnderflowCount(), 20);
    EXPECT_EQ (playing.FileLines(), std::vector<std::string> { "Neural Amp (host 9): Neural Amp underflow (1 block)" });
}

TEST (NAMModule, SavedState)
{
    TempFolder folder;
    const auto model = WriteLinear (folder, "amp.nam", tapsA);
    EngineAPI api;
    {
        NAMProcessor node (api, host, LoadData {}, model);
        node.GetNeuralAmp().toneStackSelector.DoAction (4);
        api.SetParameterValue (host, NAMModule::bassParameter, 0.8f);
        const auto text = Saved (node);
        for (const char* line : { "enable : ", "input : 0.50", "noisegate : 0.19", "output : 0.50", "tonestack : TWIN\n",
                                  "bass : 0.80", "mid : 0.50", "treble : 0.50" })
            EXPECT_NE (text.find (line), std::string::npos) << line << " in\n" << text;
        EXPECT_NE (text.find (model), std::string::npos) << text;
        EXPECT_LT (text.find ("output"), text.find ("tonestack"));
        EXPECT_LT (text.find ("tonestack"), text.find ("bass"));
    }

    // "model" restores the file as "file" does; a tone-stack text in another letter case keeps the selection.
    for (const char* key : { "model", "file" })
    {
        EngineAPI fresh;
        SavedState saved (std::string (key) + " : \"" + model + "\"\ntonestack : TWEED\nmid : 0.25\n");
        ASSERT_NE (saved.data.state, nullptr);
        NAMProcessor node (fresh, host, saved.data);
        EXPECT_EQ (node.GetNeuralAmp().GetModelPath(), model) << key;
        EXPECT_EQ (node.GetNeuralAmp().toneStackSelector.Current(), 2) << key;
        EXPECT_FLOAT_EQ (fresh.GetParameterValue (host, NAMModule::middleParameter, false), 0.25f);
        ASSERT_NE (node.GetNeuralAmp().GetCurrentState(), nullptr);
    }
    EngineAPI other;
    SavedState lower ("tonestack : twin\n");
    NAMProcessor node (other, host, lower.data);
    EXPECT_EQ (node.GetNeuralAmp().toneStackSelector.Current(), 1);
    EXPECT_EQ (node.GetNeuralAmp().GetCurrentState(), nullptr);
}

TEST (NAMModule, ValueTexts)
{
    struct Case
    {
        int32_t index;
        float value;
        const char* text;
    };
    for (const Case c : { Case { NAMModule::gateParameter, 0.0f, "-100dB" }, Case { NAMModule::inputParameter, 0.5f, "0dB" },
                          Case { NAMModule::inputParameter, 0.51f, "0dB" }, Case { NAMModule::outputParameter, 1.0f, "20dB" },
                          Case { NAMModule::gateParameter, 0.195f, "-80dB" }, Case { NAMModule::bassParameter, 0.5f, "50" },
                          Case { NAMModule::trebleParameter, 1.0f, "100" }, Case { 4, 0.5f, "" } })
        EXPECT_EQ (NAMModule::ValueText (c.index, c.value), c.text) << c.index << " " << c.value;
}
