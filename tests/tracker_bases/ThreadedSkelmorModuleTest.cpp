/*
 * Checks the threaded tracker module in its in-thread and worker modes with a scripted analysis. A
 * test prepares a tracker, sends host blocks through Process and reads from the returned frame
 * which code came back and how old its note is. In-thread, the calling thread does the analysis
 * itself, so each step has one exact outcome. With a worker, the tests wait on the fake's counters
 * or hold its analysis to bring both threads to a known point. Further tests cover failures,
 * offline rendering and the channel conversion of AudioBlock.
 */
#include "tests/tracker_bases/FakeTracker.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace
{
    struct ModeOneFixture : ::testing::Test
    {
        FakeModuleAPI api;
        AudioBlock block;

        // Refills the fixture's one block for each call. The frame returned is the tracker's own
        // and changes with the next call, so read it before then.
        SkelmorFrame* Run (FakeTracker& tracker, float value, int32_t layout = AudioBlock::mono)
        {
            FakeAnalysis::FillBlock (block, value, layout);
            return tracker.Process (&block, nullptr, nullptr);
        }
    };
}

TEST_F (ModeOneFixture, AnalysesInTheCallingThreadAndCountsAgesInHostBlocks)
{
    auto tracker = std::make_unique<FakeTracker> (api, 1, false);
    tracker->Prepare (false, 48000, 128);
    ASSERT_EQ (tracker->GetMode(), ThreadedSkelmorModule::inThreadMode);
    EXPECT_EQ (tracker->configuredRate.load(), 48000);

    // 10, 11 and 12 are all nid 1 and age from 1 to 3; 20 is nid 2 and starts again at 1. The last
    // code names no note, so its expected age is not looked at.
    const float script[] = { 10, 11, 12, 20, 0 };
    const int32_t expectedAge[] = { 1, 2, 3, 1, 0 };
    for (size_t i = 0; i < std::size (script); ++i)
    {
        auto* out = Run (*tracker, script[i]);
        ASSERT_NE (out, nullptr);
        EXPECT_EQ (FakeAnalysis::Named (*out), (int32_t) script[i]);
        if (out->count > 0)
        {
            EXPECT_EQ (out->voices[0].age, expectedAge[i]) << i;
        }
        // One step is a block of 128 samples at 48000 per second, about 2.67 ms.
        EXPECT_FLOAT_EQ (out->msPerStep, 128000.0f / 48000.0f);
    }
    EXPECT_EQ (tracker->analyseCount.load(), 5);
}

TEST_F (ModeOneFixture, HopOf256AnalysesEverySecondBlockAndAgesInBetween)
{
    auto tracker = std::make_unique<FakeTracker> (api, 1, false, 256);
    tracker->Prepare (false, 44100, 128);

    // The first block is half a hop: nothing is analysed yet, and the frame is empty but not null.
    auto* out = Run (*tracker, 10);
    EXPECT_EQ (tracker->analyseCount.load(), 0);
    EXPECT_EQ (out->count, 0);
    out = Run (*tracker, 10);
    EXPECT_EQ (tracker->analyseCount.load(), 1);
    ASSERT_EQ (out->count, 1);
    EXPECT_EQ (out->voices[0].age, 1);
    // A block that completes no hop still ages the note. The fourth block brings a new result with
    // the same nid, and the age runs on to 3 instead of starting again.
    out = Run (*tracker, 10);
    EXPECT_EQ (tracker->analyseCount.load(), 1);
    EXPECT_EQ (out->voices[0].age, 2);
    out = Run (*tracker, 10);
    EXPECT_EQ (tracker->analyseCount.load(), 2);
    EXPECT_EQ (out->voices[0].age, 3);
}

TEST_F (ModeOneFixture, HopBlockChannelsFollowTheModuleChannels)
{
    {
        // Channels 0..5 of eight are summed for a mono analysis; 6 and 7 stay out of the mix.
        auto tracker = std::make_unique<FakeTracker> (api, 1, false);
        tracker->Prepare (false, 48000, 128);
        block.layout = AudioBlock::none;
        block.count = 128;
        block.SetChannelCount (8);
        for (int c = 0; c < 8; ++c)
        {
            auto& pair = block.eightChannelPlane->pairs[c / 2];
            // Channel c holds 2 to the power of c, so the sum shows which channels went in:
            // 1+2+4+8+16+32 = 63. Channel 6 would add 64 and channel 7 would add 128.
            std::fill_n (c % 2 == 0 ? pair.left : pair.right, 128, (float) (1 << c));
        }
        tracker->Process (&block, nullptr, nullptr);
        EXPECT_EQ (tracker->lastHopLayout, AudioBlock::mono);
        EXPECT_FLOAT_EQ (tracker->lastHop[0][0], 63.0f);
        EXPECT_FLOAT_EQ (tracker->lastHop[0][127], 63.0f);
    }
    {
        // The other direction: two host channels into an eight-channel analysis. They land in
        // channels 0 and 1 and the other six are silent. The block's count of 128 still stands
        // from the part above.
        auto tracker = std::make_unique<FakeTracker> (api, 8, false);
        tracker->Prepare (false, 48000, 128);
        block.layout = AudioBlock::none;
        block.SetChannelCount (2);
        std::fill_n (block.stereoPlane->left, 128, 3.0f);
        std::fill_n (block.stereoPlane->right, 128, 5.0f);
        tracker->Process (&block, nullptr, nullptr);
        EXPECT_EQ (tracker->lastHopLayout, AudioBlock::eightChannels);
        EXPECT_FLOAT_EQ (tracker->lastHop[0][64], 3.0f);
        EXPECT_FLOAT_EQ (tracker->lastHop[1][64], 5.0f);
        for (int c = 2; c < 8; ++c)
            EXPECT_FLOAT_EQ (tracker->lastHop[c][64], 0.0f) << c;
    }
}

TEST_F (ModeOneFixture, UnusableConfigurationsStopTheModule)
{
    struct Case
    {
        int32_t rate, blockSize;
        bool shutDownFirst;
    };
    // A block size of 64, a rate of 0, and a usable setup that comes after Shutdown. The last one
    // shows that Prepare does not bring a tracker back once it has been shut down.
    for (const Case c : { Case { 48000, 64, false }, Case { 0, 128, false }, Case { 48000, 128, true } })
    {
        auto tracker = std::make_unique<FakeTracker> (api, 1, true);
        if (c.shutDownFirst)
            tracker->Shutdown();
        // Taken after the optional Shutdown, so that the one release expected below is the one
        // made by Prepare.
        const int released = tracker->releaseCount.load();
        tracker->Prepare (false, c.rate, c.blockSize);
        EXPECT_EQ (tracker->GetMode(), ThreadedSkelmorModule::stoppedMode);
        EXPECT_EQ (tracker->releaseCount.load(), released + 1);
        // A stopped tracker returns null, unlike a running one without notes, which returns an
        // empty frame.
        EXPECT_EQ (Run (*tracker, 10), nullptr);
    }

    // A block that is not 128 long is refused and changes nothing.
    auto tracker = std::make_unique<FakeTracker> (api, 1, false);
    tracker->Prepare (false, 48000, 128);
    Run (*tracker, 10);
    FakeAnalysis::FillBlock (block, 20);
    block.count = 64;
    EXPECT_EQ (tracker->Process (&block, nullptr, nullptr), nullptr);
    // Neither the note nor its age has moved: the refused block does not count as a host block.
    EXPECT_EQ (FakeAnalysis::Named (tracker->outputFrame), 10);
    EXPECT_EQ (tracker->outputFrame.voices[0].age, 1);
}

TEST_F (ModeOneFixture, GenerationChangeEmptiesTheOutputAndReconfiguresOnTheAnalysingThread)
{
    auto tracker = std::make_unique<FakeTracker> (api, 1, false, 256);
    tracker->Prepare (false, 48000, 128);
    // Two blocks fill one 256 hop, so the output holds a note that the request then has to clear.
    Run (*tracker, 10);
    Run (*tracker, 10);
    ASSERT_EQ (tracker->outputFrame.count, 1);
    const int configured = tracker->configureCount.load();

    tracker->RequestReconfigure();
    // The request itself empties nothing that the host can see; the next Process call does both
    // the emptying and the one Configure, on the thread that also analyses.
    auto* out = Run (*tracker, 20);
    EXPECT_EQ (out->count, 0);
    EXPECT_EQ (tracker->configureCount.load(), configured + 1);
    // The hop restarted: the first block of the new generation is only half a hop.
    out = Run (*tracker, 20);
    EXPECT_EQ (FakeAnalysis::Named (*out), 20);
}

TEST_F (ModeOneFixture, ModeLabelsAreDrawnOnceAndFollowTheMode)
{
    auto tracker = std::make_unique<FakeTracker> (api, 1, false);
    // The three labels are the newest textures when the constructor returns, so they are counted
    // from the end of the list.
    ASSERT_GE (api.textures.size(), 3u);
    auto* inThread = tracker->modeLabel.load();
    EXPECT_NE (inThread, nullptr);
    const auto texts = [this] (size_t i)
    {
        auto calls = api.TextureAt (api.textures.size() - 3 + i)->Find ("DrawText");
        return calls.empty() ? std::string() : calls[0]->text;
    };
    EXPECT_EQ (texts (0), "In-thread");
    EXPECT_EQ (texts (1), "Input from DAW");
    EXPECT_EQ (texts (2), "Dedicated input");
    tracker->Prepare (false, 48000, 128);
    // The same pointer as before Prepare: a tracker made without a worker shows the in-thread
    // label from the start.
    EXPECT_EQ (tracker->modeLabel.load(), inThread);
}

TEST_F (ModeOneFixture, NoAllocationWhileProcessing)
{
    auto tracker = std::make_unique<FakeTracker> (api, 1, false);
    tracker->Prepare (false, 48000, 128);
    for (int layout : { AudioBlock::mono, AudioBlock::stereo, AudioBlock::eightChannels })
    {
        // Filled before the count is reset, so a change of the block's layout is not counted. The
        // tracker's own conversion to one channel happens inside Process and is.
        FakeAnalysis::FillBlock (block, 10, layout);
        AudioThreadAllocations::Reset();
        {
            AudioThreadAllocations::ScopedAudioThread audioThread;
            for (int i = 0; i < 20; ++i)
                tracker->Process (&block, nullptr, nullptr);
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << layout;
    }
}

namespace
{
    // Holds the worker at normal priority during each test. The flag is static, so the destructor
    // clears it for tests that run without this fixture.
    struct WorkerFixture : ::testing::Test
    {
        WorkerFixture() { ThreadedSkelmorModule::forceNormalPriorityWorker.store (true); }
        ~WorkerFixture() override { ThreadedSkelmorModule::forceNormalPriorityWorker.store (false); }

        SkelmorFrame* Run (FakeTracker& tracker, float value)
        {
            FakeAnalysis::FillBlock (block, value);
            return tracker.Process (&block, nullptr, nullptr);
        }

        FakeModuleAPI api;
        AudioBlock block;
    };
}

TEST_F (WorkerFixture, ResultsArriveInOrderOneBlockLater)
{
    auto tracker = std::make_unique<FakeTracker> (api, 1, true);
    tracker->costMicroseconds = 50;
    tracker->Prepare (false, 48000, 128);
    ASSERT_EQ (tracker->GetMode(), ThreadedSkelmorModule::workerMode);

    std::vector<int32_t> delivered;
    delivered.reserve (200);
    FakeAnalysis::FillBlock (block, 0.0f);
    AudioThreadAllocations::Reset();
    for (int i = 1; i <= 200; ++i)
    {
        int32_t named = 0;
        {
            // The scope covers the Process call alone. The list and the std::function made for
            // WaitFor may allocate and stay outside.
            AudioThreadAllocations::ScopedAudioThread audioThread;
            named = FakeAnalysis::Named (*Run (*tracker, (float) (i * 10)));
        }
        // A result is repeated until the next one comes, so repeats are dropped and the list holds
        // each delivered code once.
        if (named != 0 && (delivered.empty() || delivered.back() != named))
            delivered.push_back (named);
        // Paced like a host: the next block comes once this one is analysed.
        ASSERT_TRUE (WaitFor ([&] { return tracker->analyseCount.load() >= i; }));
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);

    // The last block's result is usually still on its way when the loop ends, hence fewer than
    // 200. As neighbours must differ by exactly 10, a missing result can lie at the start or the
    // end but not in between.
    ASSERT_GE (delivered.size(), 198u);
    for (size_t i = 1; i < delivered.size(); ++i)
        EXPECT_EQ (delivered[i], delivered[i - 1] + 10);
    // A recovery sets countdown to 100 and each later block takes one off, so 0 rules out a
    // recovery in the last blocks.
    EXPECT_EQ (tracker->countdown.load(), 0);
}

TEST_F (WorkerFixture, BlockedWorkerEmptiesTheOutputAfterSixteenBlocks)
{
    auto tracker = std::make_unique<FakeTracker> (api, 1, true);
    tracker->Prepare (false, 48000, 128);

    // The worker is held in the first block's analysis until that block's call has returned, so that the result
    // waits for the next block: a worker quicker than the rest of the call would hand it over in the same block.
    tracker->blocked.store (true);
    Run (*tracker, 90);
    ASSERT_TRUE (WaitFor ([&] { return tracker->analyseCount.load() == 1; }));
    tracker->blocked.store (false);
    ASSERT_TRUE (WaitFor ([&] { return tracker->ResultsWaiting() == 1; }));
    // Set while the worker has nothing to do, so it is the next block's analysis that gets held.
    tracker->blocked.store (true);
    EXPECT_EQ (FakeAnalysis::Named (*Run (*tracker, 10)), 90);
    // Held in this block's analysis before the ring fills: a worker slow to take it would find the ring overflowed
    // and resynchronise the host at once.
    ASSERT_TRUE (WaitFor ([&] { return tracker->analyseCount.load() == 2; }));

    // The call that delivered 90 gave it age 1. These fifteen bring no new result and repeat it
    // with ages 2 to 16; the sixteenth gives up, empties the output and sets countdown to 100.
    for (int i = 1; i <= 15; ++i)
    {
        auto* out = Run (*tracker, 10);
        ASSERT_EQ (FakeAnalysis::Named (*out), 90) << i;
        EXPECT_EQ (out->voices[0].age, 1 + i);
    }
    EXPECT_EQ (Run (*tracker, 10)->count, 0);
    EXPECT_EQ (tracker->countdown.load(), 100);
    Run (*tracker, 10);
    EXPECT_EQ (tracker->countdown.load(), 99);

    // The ring overflowed meanwhile: once the worker is free it discards everything and the host resynchronises.
    tracker->blocked.store (false);
    // Each try is another host block that lowers countdown from 99, so it can stand at 100 again
    // only through a second recovery.
    ASSERT_TRUE (WaitFor ([&]
    {
        Run (*tracker, 30);
        return tracker->countdown.load() == 100;
    }));
    // Blocks sent during the recovery may be lost, so 40 is sent again and again until one comes
    // through.
    ASSERT_TRUE (WaitFor ([&] { return FakeAnalysis::Named (*Run (*tracker, 40)) == 40; }));
}

TEST_F (WorkerFixture, OfflineRenderingIsSynchronousAndRepeatable)
{
    // Each tens digit lasts three blocks and runs from 0 to 6, while the last digit flips with
    // each block: 0, 1, 0, 11, 10, 11, 20 and so on. Three blocks per note against hops of two
    // puts note changes both between hops and inside them.
    std::vector<float> script;
    for (int i = 0; i < 300; ++i)
        script.push_back ((float) ((i / 3 % 7) * 10 + i % 2));

    const auto render = [&] (bool worker)
    {
        auto tracker = std::make_unique<FakeTracker> (api, 1, worker, 256);
        tracker->costMicroseconds = 20;
        tracker->Prepare (false, 48000, 128);
        // A few realtime blocks leave work queued that the first offline block must throw away.
        for (int i = 0; i < (worker ? 5 : 6); ++i)
            Run (*tracker, 70);
        tracker->offline.store (true);
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const float v : script)
        {
            const auto* frame = Run (*tracker, v);
            // The age is recorded with the code, so two renders match only if their notes also
            // begin in the same blocks.
            out.emplace_back (FakeAnalysis::Named (*frame), frame->count > 0 ? frame->voices[0].age : 0);
        }
        return out;
    };

    const auto first = render (true);
    EXPECT_EQ (render (true), first);
    const auto inThread = render (false);
    // Block 0 is left out because it completes no hop of the script, and the in-thread output may
    // still carry the 70 from before.
    EXPECT_TRUE (std::equal (first.begin() + 1, first.end(), inThread.begin() + 1));

    // Each 256 hop completes on its second block and is visible in that very block.
    for (size_t i = 1; i < script.size(); ++i)
    {
        // Blocks 2k and 2k + 1 form a hop named by the first sample of block 2k. It shows in block
        // 2k + 1 and stays through block 2k + 2: blocks 5 and 6 both expect script[4], which is
        // 10.
        const auto code = (int32_t) script[(i - 1) / 2 * 2];
        EXPECT_EQ (first[i].first, code >= 10 ? code : 0) << i;
    }
}

// A prepare that holds the analysis (here a configuration that takes its time) keeps an offline block waiting until
// it is done, however long that is, and the block then carries its notes: a render on a busy machine is the same as
// on an idle one. The wait is counted.
TEST_F (WorkerFixture, AnOfflineBlockWaitsForAPrepareUntilItIsDone)
{
    // Counts the call first and then holds it, so a raised configureCount tells the test that
    // Prepare is now stuck inside Configure.
    struct SlowConfiguration final : FakeTracker
    {
        using FakeTracker::FakeTracker;
        void Configure (int32_t rate) override
        {
            FakeTracker::Configure (rate);
            while (hold.load())
                std::this_thread::yield();
        }
        std::atomic<bool> hold { false };
    };

    auto tracker = std::make_unique<SlowConfiguration> (api, 1, true);
    tracker->Prepare (false, 48000, 128);
    tracker->offline.store (true);
    // Shows that an offline block gets through while nothing holds the analysis. Only then is hold
    // set, as the first Prepare would otherwise never return.
    ASSERT_NE (Run (*tracker, 10), nullptr);

    tracker->hold.store (true);
    const int configured = tracker->configureCount.load();
    // Prepare needs a thread of its own because it does not return until this test clears hold.
    std::thread preparing ([&] { tracker->Prepare (false, 48000, 128); });
    ASSERT_TRUE (WaitFor ([&] { return tracker->configureCount.load() > configured; }));

    const auto& wait = tracker->GetOfflineWait();
    // Read before the block is sent, since the test waits for this number to rise.
    const auto waitsBefore = wait.GetWaits();
    std::atomic<int> named { -1 };
    std::thread block ([&] {
        const auto* frame = Run (*tracker, 30);
        named = frame != nullptr ? FakeAnalysis::Named (*frame) : 0;
    });
    // Once the wait is counted, the block's thread is known to be inside Process. That named is
    // still -1 then means that the call has not returned, not that it has yet to begin.
    ASSERT_TRUE (WaitFor ([&] { return wait.GetWaits() > waitsBefore; }));
    EXPECT_EQ (named.load(), -1);
    tracker->hold.store (false);
    preparing.join();
    block.join();
    EXPECT_EQ (named.load(), 30);
    // The block sat out the whole wait: it neither ran into a time limit nor was turned away.
    EXPECT_EQ (wait.GetTimeOuts(), 0);
    EXPECT_EQ (wait.GetRefusals(), 0);
    // The worker stops while the whole object is there to be called.
    tracker->Shutdown();
}

TEST_F (WorkerFixture, UnpacedHostAndReconfigurationsKeepResultsInOrder)
{
    auto tracker = std::make_unique<FakeTracker> (api, 1, true);
    tracker->costMicroseconds = 30;
    tracker->Prepare (false, 48000, 128);

    std::atomic<bool> running { true };
    // Restarts the analysis and the host side about every 3 ms, at points unrelated to the blocks.
    // Codes rise with each block, so a result from before a restart that came out after a newer
    // one would break the order below.
    std::thread reconfigure ([&]
    {
        while (running.load())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
            tracker->RequestReconfigure();
            tracker->ResetHostStream();
        }
    });

    int32_t previous = 0;
    for (int i = 1; i <= 5000; ++i)
    {
        const auto* out = Run (*tracker, (float) (i * 10));
        // Restarts may empty the frame, but the tracker goes on running, so null is never
        // expected.
        ASSERT_NE (out, nullptr);
        const int32_t named = FakeAnalysis::Named (*out);
        if (named != 0)
        {
            EXPECT_GE (named, previous);
            previous = named;
        }
        // Bursts of blocks with short gaps: the worker falls behind and catches up again.
        if (i % 8 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
    // The restarts end before the last check, so nothing interrupts the flow that it waits for.
    running.store (false);
    reconfigure.join();

    // On a loaded machine every result may have been lost to recoveries; once the host is paced, results flow again.
    ASSERT_TRUE (WaitFor ([&] { return FakeAnalysis::Named (*Run (*tracker, 60000)) == 60000; }));
}

TEST (ThreadedSkelmorModuleWorker, AnAnalysisThatThrowsSilencesTheModuleAndIsLoggedOnTheMessageThread)
{
    struct LoggingAPI : FakeModuleAPI
    {
        void Log (const std::string& text, bool) override
        {
            // The tests run on the message thread, so a call straight from the worker would fail
            // here. It also means that lines needs no lock.
            EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
            lines.push_back (text);
        }
        std::vector<std::string> lines;
    } api;
    AudioBlock block;
    auto tracker = std::make_unique<FakeTracker> (api, 1, true);
    tracker->throwOnCode = 30;
    tracker->Prepare (false, 48000, 128);
    ASSERT_EQ (tracker->GetMode(), ThreadedSkelmorModule::workerMode);

    const auto run = [&] (float value) {
        FakeAnalysis::FillBlock (block, value);
        return tracker->Process (&block, nullptr, nullptr);
    };
    run (20.0f);
    ASSERT_TRUE (WaitFor ([&] { return tracker->analyseCount.load() >= 1; }));
    run (30.0f);
    // The failure happens on the worker, so the test waits for its flag before it looks at the
    // output.
    ASSERT_TRUE (WaitFor ([&] { return tracker->WorkerFailed(); }));
    for (int i = 0; i < 5; ++i)
    {
        auto* out = run (20.0f);
        ASSERT_NE (out, nullptr);
        // The earlier note 20 does not linger: after the failure the host gets an empty frame, not
        // null and not the last result.
        EXPECT_EQ (out->count, 0) << i;
    }
    // One analysis of 20 and the one of 30, counted on entry before it threw. The five blocks sent
    // since were not analysed.
    EXPECT_EQ (tracker->analyseCount.load(), 2);
    // The report waits in the message queue, and nothing has pumped it yet. Comparing the whole
    // list afterwards shows that the failure is logged once, with the text of the exception.
    EXPECT_TRUE (api.lines.empty());
    EXPECT_TRUE (PumpMessagesUntil ([&] { return ! api.lines.empty(); }, 30000));
    EXPECT_EQ (api.lines, (std::vector<std::string> { "Tracker analysis failed and the tracker went silent: scripted failure" }));

    // Prepared again, it analyses again.
    tracker->throwOnCode = -1;
    tracker->Prepare (false, 48000, 128);
    run (20.0f);
    ASSERT_TRUE (WaitFor ([&] { return tracker->analyseCount.load() >= 3; }));
    EXPECT_FALSE (tracker->WorkerFailed());
}

TEST (ThreadedSkelmorModuleWorker, StartsWithOrWithoutRealtimeRights)
{
    // Containers and CI usually refuse real-time scheduling; the worker then runs at normal priority.
    FakeModuleAPI api;
    auto tracker = std::make_unique<FakeTracker> (api, 1, true);
    tracker->Prepare (false, 44100, 128);
    EXPECT_EQ (tracker->GetMode(), ThreadedSkelmorModule::workerMode);
    // Second from last of the three labels, the one that reads "Input from DAW". It is the same
    // whichever priority the worker got.
    EXPECT_EQ (tracker->modeLabel.load(), api.TextureAt (api.textures.size() - 2));
}

TEST (AudioBlockSetChannelCount, GivesTheLayoutForTheChannelCountSilenced)
{
    struct Case
    {
        int32_t from, n, layout;
        bool cleared;
    };
    // A change of layout silences the samples, while a count that the present layout already
    // serves leaves them alone: eight channels asked for 6 stay as they are and keep their 4. In
    // the last case no layout remains, so there is no sample to read.
    const Case cases[] = { { AudioBlock::mono, 1, AudioBlock::mono, false },
                           { AudioBlock::mono, 2, AudioBlock::stereo, true },
                           { AudioBlock::stereo, 8, AudioBlock::eightChannels, true },
                           { AudioBlock::eightChannels, 6, AudioBlock::eightChannels, false },
                           { AudioBlock::eightChannels, 1, AudioBlock::mono, true },
                           { AudioBlock::stereo, 0, AudioBlock::none, true } };
    for (const auto& c : cases)
    {
        AudioBlock block;
        FakeAnalysis::FillBlock (block, 4.0f, c.from);
        block.SetChannelCount (c.n);
        EXPECT_EQ (block.layout, c.layout) << c.from << " " << c.n;
        float first = 0.0f;
        if (block.layout == AudioBlock::mono)
            first = block.monoPlane->samples[0];
        else if (block.layout == AudioBlock::stereo)
            first = block.stereoPlane->left[0];
        else if (block.layout == AudioBlock::eightChannels)
            first = block.eightChannelPlane->pairs[0].left[0];
        if (block.layout != AudioBlock::none)
        {
            EXPECT_FLOAT_EQ (first, c.cleared ? 0.0f : 4.0f) << c.from << " " << c.n;
        }
    }

    // Six strings always convert, even to one channel.
    AudioBlock strings (AudioBlock::sixStrings, 128);
    strings.SetChannelCount (1);
    EXPECT_EQ (strings.layout, AudioBlock::mono);
    EXPECT_EQ (strings.monoPlane->count, 128);
}
