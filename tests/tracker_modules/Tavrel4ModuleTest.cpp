#include "tests/tracker_modules/Tavrel4TestSupport.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/ChangeSignal.h"
#include "tests/support/MessagePump.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
    struct Fixture : ::testing::Test
    {
        Fixture()
        {
            ScriptedLibrary::Clear();
            api.inputGain = 0.0f;
            api.inputGate = 0.0f;
        }

        std::unique_ptr<Tavrel4Module> Make (int rate = 48000,
                                             Tavrel4Module::EngineFactory factory = ScriptedLibrary::Create)
        {
            auto module = std::make_unique<Tavrel4Module> (api, engine, LoadData {}, factory);
            module->Configure (rate);
            return module;
        }

        // One mono hop of a square at half the rate between value and -value (a constant would be an offset, which
        // the module takes out before the engine hears it).
        static SkelmorFrame Hop (Tavrel4Module& module, float value = 0.01f)
        {
            AudioBlock hop (AudioBlock::none, 128);
            hop.SetChannelCount (1);
            for (int i = 0; i < 128; ++i)
                hop.monoPlane->samples[i] = i % 2 == 0 ? value : -value;
            return *module.AnalyseHop128 (hop);
        }

        void Knob (Tavrel4Module& module, int index, float value)
        {
            StoreModulationValue (api.sources[index], value);
            module.ReadKnobs (true);
        }

        Tavrel4TestAPI api;
        SkelmorEngine engine;
    };

    // Reports six notes under a count of nine, as a faulty stage might.
    class CrowdedEngine : public live::TrackerEngine
    {
    public:
        void Process (const float*, size_t count, TrackerFrameCallback callback, void* context) override
        {
            for (size_t piece; count > 0; count -= piece)
            {
                piece = grid.NextPiece (count);
                if (! grid.Advance (piece) || callback == nullptr)
                    continue;
                TrackerFrame frame;
                frame.count = 9;
                for (int i = 0; i < TrackerFrame::kMaximumNotes; ++i)
                    frame.notes[i] = { (uint64_t) (50 + i), 40.0f + (float) i, ScriptedFrequency (40.0f + (float) i) };
                callback (context, &frame);
            }
        }
        void Reset() override { grid.Reset(); }

    private:
        live::HopGrid grid;
    };

    TrackerEngineHandle* CreateCrowded (int kind, double rate)
    {
        return live::CreateTrackerEngineWith (kind, rate, [] (int, double) -> std::unique_ptr<live::TrackerEngine>
                                              { return std::make_unique<CrowdedEngine>(); });
    }
}

TEST_F (Fixture, EnginesAreBuiltOnlyAtTheLibraryRates)
{
    ScriptedLibrary::scripts[0] = { { 0, 1000, 60.0f } };
    for (const int rate : { 22050, 96000, 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        ScriptedLibrary::built = {};
        auto module = Make (rate);
        const bool supported = rate == 44100 || rate == 48000;
        EXPECT_EQ (module->HasEngines(), supported);
        EXPECT_EQ (module->GetEngine (0) != nullptr, supported);
        EXPECT_EQ (module->GetEngine (1) != nullptr, supported);
        EXPECT_EQ (ScriptedLibrary::built[1] != nullptr, supported);
        EXPECT_EQ (module->GetActiveEngine(), -1);
        EXPECT_EQ (Hop (*module, 0.5f).count, supported ? 1 : 0);
        EXPECT_NEAR (module->GetInputLevel(), supported ? 0.5f : 0.0f, 1e-6f);
        EXPECT_FALSE (module->EnginesFailed());
    }
}

TEST_F (Fixture, ConfiguringAgainAtTheSameRateKeepsTheEnginesAndEndsTheVoices)
{
    ScriptedLibrary::scripts[0] = { { 0, 1000, 60.0f } };
    auto module = Make (48000);
    const SkelmorFrame first = Hop (*module);
    ASSERT_EQ (first.count, 1);
    EXPECT_EQ (first.msPerStep, 128000.0f / 48000.0f);

    auto* kind0 = module->GetEngine (0);
    auto* kind1 = module->GetEngine (1);
    const int32_t resets = ScriptedLibrary::built[0]->Resets();
    module->Configure (48000);
    EXPECT_EQ (module->GetEngine (0), kind0);
    EXPECT_EQ (module->GetEngine (1), kind1);
    EXPECT_EQ (ScriptedLibrary::built[0]->Resets(), resets + 1);
    EXPECT_EQ (module->GetActiveEngine(), -1);
    EXPECT_EQ (module->GetInputLevel(), 0.0f);

    // The engine starts again from its first hop: the note comes back as a new voice.
    const SkelmorFrame again = Hop (*module);
    ASSERT_EQ (again.count, 1);
    EXPECT_EQ (again.voices[0].age, 1);
    EXPECT_NE (again.voices[0].nid, first.voices[0].nid);

    module->ReleaseAnalysis();
    EXPECT_FALSE (module->HasEngines());
    EXPECT_EQ (Hop (*module).count, 0);
}

// A kind the library cannot build leaves the module silent, with one log line on the message thread however often
// it is configured, and nothing thrown into the thread that configured it.
TEST_F (Fixture, AnEngineThatCannotBeBuiltSilencesTheModuleAndIsLoggedOnce)
{
    for (const int failing : { 0, 1 })
    {
        SCOPED_TRACE (failing);
        ScriptedLibrary::Clear();
        ScriptedLibrary::scripts[0] = ScriptedLibrary::scripts[1] = { { 0, 1000, 60.0f } };
        ScriptedLibrary::failing[(size_t) failing] = true;
        api.logged.clear();

        std::unique_ptr<Tavrel4Module> module;
        ASSERT_NO_THROW (module = Make (48000));
        EXPECT_FALSE (module->HasEngines());
        EXPECT_TRUE (module->EnginesFailed());
        Knob (*module, 1, (float) failing);
        EXPECT_EQ (Hop (*module, 0.5f).count, 0);
        EXPECT_EQ (module->GetInputLevel(), 0.0f);

        ASSERT_NO_THROW (module->Configure (48000));
        EXPECT_TRUE (PumpMessagesUntil ([&] { return ! api.logged.empty(); }, 2000));
        PumpMessages (20);
        ASSERT_EQ (api.logged.size(), 1u);
        EXPECT_EQ (api.logged[0], "Could not initialise the Tavrel 4 trackers");
    }

}

// The library's own two kinds are built at both rates, and each hears a plucked note as one voice of its key.
TEST_F (Fixture, TheLibraryKindsHearAPluckedNoteAsOneVoiceOfItsKey)
{
    for (const int rate : { 44100, 48000 })
    {
        std::unique_ptr<Tavrel4Module> library;
        ASSERT_NO_THROW (library = Make (rate, CreateTrackerEngine));
        ASSERT_TRUE (library->HasEngines());
        EXPECT_FALSE (library->EnginesFailed());
        ASSERT_NE (library->GetEngine (0), nullptr);
        ASSERT_NE (library->GetEngine (1), nullptr);

        for (const int kind : { 0, 1 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, kind " << kind);
            Knob (*library, 1, (float) kind);
            PluckedGuitar guitar (rate, 11);
            guitar.Add ({ .onset = 0.1, .duration = 1.0, .string = 1, .pitch = 50.0 });
            const auto recording = guitar.Play (1.3);

            std::vector<int32_t> nids;
            std::vector<int32_t> keys;
            int hopsWithTheNote = 0;
            // The hop in which the module's voice starts, and in which an engine of the same kind on its own first
            // reports the note: the module adds no hop to the note's start.
            int firstVoiceHop = -1;
            int firstEngineHop = -1;
            auto* engine = CreateTrackerEngine (kind, rate);
            ASSERT_NE (engine, nullptr);
            AudioBlock hop (AudioBlock::none, 128);
            hop.SetChannelCount (1);
            for (size_t first = 0; first + 128 <= recording.mono.size(); first += 128)
            {
                const int hopIndex = (int) (first / 128);
                std::copy_n (recording.mono.begin() + (std::ptrdiff_t) first, 128, hop.monoPlane->samples);
                const SkelmorFrame frame = *library->AnalyseHop128 (hop);
                for (int v = 0; v < frame.count; ++v)
                {
                    if (std::find (nids.begin(), nids.end(), frame.voices[v].nid) == nids.end())
                    {
                        nids.push_back (frame.voices[v].nid);
                        keys.push_back (frame.voices[v].key);
                    }
                    hopsWithTheNote += frame.voices[v].key == 50 ? 1 : 0;
                    if (frame.voices[v].key == 50 && firstVoiceHop < 0)
                        firstVoiceHop = hopIndex;
                }
                int notes = 0;
                const auto count = [] (void* context, const TrackerFrame* f) {
                    *static_cast<int*> (context) = f->count;
                };
                ProcessTrackerEngine (engine, hop.monoPlane->samples, 128, count, &notes);
                if (notes > 0 && firstEngineHop < 0)
                    firstEngineHop = hopIndex;
            }
            DestroyTrackerEngine (engine);
            EXPECT_EQ (keys, std::vector<int32_t> { 50 });
            // Rung for a second: heard for most of it.
            EXPECT_GT (hopsWithTheNote * 128, rate / 2);
            EXPECT_GE (firstEngineHop, 0);
            EXPECT_EQ (firstVoiceHop, firstEngineHop);
            library->Configure (rate);
        }
    }
}

TEST_F (Fixture, HopsAreMixedGainedAndClampedBeforeTheEngineHearsThem)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        int channels;
        float value;
        float gainKnob;
        float expectedLevel;
        float expectedLoudest;
    };
    const float gain = std::sqrt (10.0f);
    for (const Case c : { Case { "mono", 1, 0.25f, 0.0f, 0.25f, 0.25f },
                          Case { "stereo at half gain", 2, 0.25f, 0.0f, 0.25f, 0.25f },
                          Case { "channels 0 to 5 of eight", 8, 0.25f, 0.0f, 1.5f, 1.5f },
                          Case { "gain knob at 10 dB", 1, 0.25f, 0.5f, 0.25f * gain, 0.25f * gain },
                          Case { "100 clamps to 32", 1, 100.0f, 0.0f, 32.0f, 32.0f },
                          Case { "-100 clamps to -32", 2, -100.0f, 0.0f, 32.0f, 32.0f },
                          Case { "NaN and infinities are skipped", 1, nan, 0.0f, std::sqrt (125 * 0.0625f / 128), 0.25f },
                          Case { "an infinity in a stereo pair", 2, inf, 0.0f, std::sqrt (125 * 0.0625f / 128), 0.25f } })
    {
        SCOPED_TRACE (c.name);
        ScriptedLibrary::Clear();
        auto module = Make (48000);
        Knob (*module, 2, c.gainKnob);

        AudioBlock hop (AudioBlock::none, 128);
        hop.SetChannelCount (c.channels);
        const bool special = ! std::isfinite (c.value);
        const float value = special ? 0.25f : c.value;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            float* samples = c.channels == 1   ? hop.monoPlane->samples
                             : c.channels == 2 ? (ch == 0 ? hop.stereoPlane->left : hop.stereoPlane->right)
                                               : (ch % 2 == 0 ? hop.eightChannelPlane->pairs[ch / 2].left
                                                              : hop.eightChannelPlane->pairs[ch / 2].right);
            // Channels 6 and 7 must not count. Each is a square at half the rate: a constant would be an offset,
            // which the module takes out.
            for (int i = 0; i < 128; ++i)
                samples[i] = (i % 2 == 0 ? 1.0f : -1.0f) * (ch >= 6 ? 10.0f : value);
            if (special)
            {
                samples[3] = c.value;
                samples[70] = -c.value;
                samples[100] = c.value;
            }
        }
        module->AnalyseHop128 (hop);
        EXPECT_NEAR (module->GetInputLevel(), c.expectedLevel, 1e-5f);
        ASSERT_NE (ScriptedLibrary::built[0], nullptr);
        // The offset filter leaves the square's peaks a thousandth off at most.
        EXPECT_NEAR (ScriptedLibrary::built[0]->LoudestSample(), c.expectedLoudest, 1e-3f * c.expectedLoudest);
    }
}

TEST_F (Fixture, IdsTakeTheCountersLow28BitsWithBit28Set)
{
    for (const auto& [counter, id] : { std::pair { 1001, 0x100003E9 }, std::pair { 0x0FFFFFFF, 0x1FFFFFFF },
                                       std::pair { 0x10000000, 0x10000000 }, std::pair { 0x7FFFFFFF, 0x1FFFFFFF },
                                       std::pair { -1, 0x1FFFFFFF } })
        EXPECT_EQ (Tavrel4Module::NoteIdFromCounter (counter), id) << counter;
}

// Each library note drives one voice for as long as its key is reported, and the new voice starts with full
// histories of its key.
TEST_F (Fixture, LibraryNotesBecomeVoicesByTheirKeys)
{
    const float pitchA = 64.3f;
    ScriptedLibrary::scripts[0] = { { 0, 5, pitchA }, { 2, 3, 40.0f } };
    auto module = Make (44100);

    int32_t nidA = 0;
    for (int h = 0; h < 8; ++h)
    {
        SCOPED_TRACE (h);
        AudioBlock hop (AudioBlock::none, 128);
        FillSine (hop, 0.1, ScriptedFrequency (pitchA), 44100, 128 * h);
        const int32_t counter = NextNoteId.load();
        const SkelmorFrame frame = *module->AnalyseHop128 (hop);

        const int expected = h <= 1 ? 1 : h <= 3 ? 2 : h <= 5 ? 1 : 0;
        ASSERT_EQ (frame.count, expected);
        if (expected == 0)
            break;

        const auto& a = frame.voices[0];
        EXPECT_EQ (a.key, 64);
        EXPECT_EQ (a.age, h + 1);
        EXPECT_EQ (a.inputPitch, pitchA);
        EXPECT_EQ (a.NewestPitch(), pitchA);
        if (h == 0)
        {
            nidA = a.nid;
            EXPECT_EQ (nidA, Tavrel4Module::NoteIdFromCounter (counter));
            EXPECT_EQ (NextNoteId.load(), counter + 1);
        }
        EXPECT_EQ (a.nid, nidA);
        EXPECT_GE (a.nid, 1 << 28);
        EXPECT_LT (a.nid, 1 << 29);

        if (h == 2)
        {
            const auto& b = frame.voices[1];
            EXPECT_EQ (b.age, 1);
            EXPECT_EQ (b.key, 40);
            EXPECT_EQ (b.string, -1);
            EXPECT_FALSE (b.legato);
            EXPECT_EQ (b.strike, b.NewestPressure());
            EXPECT_GE (b.strike, 0.001f);
            EXPECT_EQ (b.pitchHead, 17);
            for (int i = 1; i <= 16; ++i)
            {
                EXPECT_EQ (b.pitch[i], 40.0f);
                EXPECT_EQ (b.pressure[i], b.strike);
                EXPECT_EQ (b.brightness[i], 0.5f);
            }
            EXPECT_EQ (b.pitch[17], 40.0f);
            EXPECT_EQ (b.brightness[17], HarmonicTableBrightness (b.harmonics));
            EXPECT_NEAR (b.harmonics[0].frequency, ScriptedFrequency (40.0f), 1e-3);
        }
    }
}

// The level is measured on the module's own Hann spectrum: a sine of amplitude A on a bin reads 200·sqrt(A), so the
// gate fully right (−24 dB, a level of 50.24) lets a −20 dB note start and keeps a −26 dB one out.
TEST_F (Fixture, TheGateLetsANoteStartOnlyAtItsLevel)
{
    struct Threshold
    {
        float gate;
        float level;
    };
    for (const Threshold t : { Threshold { 0.0f, 0.0f }, Threshold { -0.5f, 0.0f }, Threshold { 1.0f, 50.238f },
                               Threshold { 0.5f, 12.619f } })
        EXPECT_NEAR (Tavrel4Module::StartThreshold (t.gate), t.level, 1e-3f) << t.gate;

    const int rate = 48000;
    const float pitch = PitchOnBin (14, rate);
    for (const auto& [amplitude, gateKnob, starts] : { std::tuple { 0.1, 1.0f, true }, std::tuple { 0.05, 1.0f, false },
                                                       std::tuple { 0.0002, 0.0f, true } })
    {
        SCOPED_TRACE (amplitude);
        ScriptedLibrary::Clear();
        // The note is reported once the ring holds 2048 samples of the tone.
        ScriptedLibrary::scripts[0] = { { 16, 100, pitch } };
        auto module = Make (rate);
        Knob (*module, 6, gateKnob);

        SkelmorFrame frame;
        for (int h = 0; h <= 16; ++h)
        {
            AudioBlock hop (AudioBlock::none, 128);
            FillSine (hop, amplitude, ScriptedFrequency (pitch), rate, 128 * h);
            frame = *module->AnalyseHop128 (hop);
        }
        const float level = 200.0f * (float) std::sqrt (amplitude);
        ASSERT_EQ (frame.count, starts ? 1 : 0);
        EXPECT_NEAR (module->GetNoteLevel(), level, 0.03f * level);
        if (starts)
            EXPECT_NEAR (frame.voices[0].strike, level, 0.03f * level);
    }
}

TEST_F (Fixture, TheModelKnobAcrossHalfEndsEveryVoiceAndSwitchesEngines)
{
    ScriptedLibrary::scripts[0] = { { 0, 1000, 60.0f } };
    ScriptedLibrary::scripts[1] = { { 0, 1000, 67.0f } };
    auto module = Make (48000);
    module->ReadKnobs (true);
    EXPECT_EQ (module->GetModeWord(), 1u);

    Hop (*module);
    const SkelmorFrame before = Hop (*module);
    ASSERT_EQ (before.count, 1);
    EXPECT_EQ (before.voices[0].key, 60);
    EXPECT_EQ (module->GetActiveEngine(), 0);

    Knob (*module, 1, 0.6f);
    EXPECT_EQ (module->GetMode(), 2);
    EXPECT_EQ (module->GetModeWord(), 6u);
    EXPECT_EQ (module->GetInputLayoutTag(), 6u);
    const int32_t resets = ScriptedLibrary::built[0]->Resets();
    const SkelmorFrame after = Hop (*module);
    EXPECT_EQ (ScriptedLibrary::built[0]->Resets(), resets + 1);
    EXPECT_EQ (module->GetActiveEngine(), 1);
    ASSERT_EQ (after.count, 1);
    EXPECT_EQ (after.voices[0].key, 67);
    EXPECT_EQ (after.voices[0].age, 1);

    // Off: no engine runs, the voices go and both levels read 0.
    Knob (*module, 0, 0.4f);
    EXPECT_EQ (module->GetModeWord(), 8u);
    EXPECT_EQ (Hop (*module, 0.5f).count, 0);
    EXPECT_EQ (module->GetActiveEngine(), -1);
    EXPECT_EQ (module->GetInputLevel(), 0.0f);
    EXPECT_EQ (module->GetNoteLevel(), 0.0f);

    // Back on: a block without audio also stops the engine and ends the voices.
    Knob (*module, 0, 1.0f);
    EXPECT_EQ (Hop (*module).count, 1);
    AudioBlock silent (AudioBlock::none, 128);
    EXPECT_EQ (module->AnalyseHop128 (silent)->count, 0);
    EXPECT_EQ (module->GetActiveEngine(), -1);
}

TEST_F (Fixture, AFrameCountAboveSixIsReadAsSix)
{
    auto module = Make (48000, CreateCrowded);
    const SkelmorFrame frame = Hop (*module);
    ASSERT_EQ (frame.count, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (frame.voices[i].key, 40 + i);
    EXPECT_EQ (Hop (*module).count, 6);
}

// Notes coming and going in every hop, six at once at most, across mode changes: the analysis takes nothing from the
// heap once configured.
TEST_F (Fixture, HopsAllocateNothing)
{
    for (int i = 0; i < 12; ++i)
        ScriptedLibrary::scripts[0].push_back ({ 3 * i, 3 * i + 7, 45.0f + (float) i });
    ScriptedLibrary::scripts[1] = ScriptedLibrary::scripts[0];
    auto module = Make (44100);

    AudioBlock hop (AudioBlock::none, 128);
    hop.SetChannelCount (1);
    int voices = 0;
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audio;
        for (int h = 0; h < 60; ++h)
        {
            if (h == 30)
                Knob (*module, 1, 1.0f);
            FillSine (hop, 0.2, 110.0 + h, 44100, 128 * h);
            voices += module->AnalyseHop128 (hop)->count;
        }
        module->Configure (44100);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_GT (voices, 60);
}

namespace
{
    // Counts the worker's analysis as audio-thread work.
    class CountingTavrel4 : public Tavrel4Module
    {
    public:
        using Tavrel4Module::Tavrel4Module;

        SkelmorFrame* AnalyseHop128 (AudioBlock& hop) override
        {
            AudioThreadAllocations::ScopedAudioThread audio;
            hops.fetch_add (1);
            return Tavrel4Module::AnalyseHop128 (hop);
        }

        int32_t InputWaiting() const { return inputRing.Used(); }
        void WorkerIdle() override { idle.Notify(); }

        std::atomic<int> hops { 0 };
        // Told each time the worker has taken every queued frame.
        ChangeSignal idle;
    };
}

// The host thread plays blocks and turns the model knob while the worker analyses and a face reads the levels and
// notes: the threads meet only through the framework's rings and the module's atomics.
TEST_F (Fixture, TheWorkerTracksWhileTheHostTurnsTheModelAndAFaceReads)
{
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (true);
    ScriptedLibrary::scripts[0] = { { 0, 100000, 52.0f } };
    ScriptedLibrary::scripts[1] = { { 0, 100000, 57.0f }, { 0, 100000, 64.0f } };
    engine.SetNonRealtime (false);
    auto module = std::make_unique<CountingTavrel4> (api, engine, LoadData {}, ScriptedLibrary::Create);
    module->Prepare (false, 48000, 128);
    ASSERT_EQ (module->GetMode(), 1);

    // The face sees only whole values: levels a sine of 0.1 can give, and at most the two scripted notes.
    std::atomic<bool> done { false };
    std::atomic<bool> faceSawNotes { false };
    ChangeSignal faceSaw;
    std::thread face ([&]
    {
        while (! done.load())
        {
            const float input = module->GetInputLevel();
            const float note = module->GetNoteLevel();
            const int count = module->GetNoteSummary().count;
            EXPECT_TRUE (input >= 0.0f && input <= 0.1f) << input;
            EXPECT_TRUE (std::isfinite (note) && note >= 0.0f) << note;
            EXPECT_LE (count, 2);
            if (count > 0 && ! faceSawNotes.exchange (true))
                faceSaw.Notify();
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    });

    SkelmorFrame incoming;
    incoming.program = 5;
    incoming.flags = 3;
    incoming.controllers.push_back ({ 7, 100 });
    AudioBlock block (AudioBlock::none, 128);
    int seen[2] {};
    AudioThreadAllocations::Reset();
    for (int b = 0; b < 600; ++b)
    {
        if (b % 150 == 0)
            StoreModulationValue (api.sources[1], (b / 150) % 2 == 0 ? 0.0f : 1.0f);
        FillSine (block, 0.1, 220.0, 48000, 128 * b);
        SkelmorFrame* out = nullptr;
        {
            AudioThreadAllocations::ScopedAudioThread audio;
            out = module->Process (&block, &incoming, nullptr);
            if (out != nullptr)
                module->ObserveFrame (out);
        }
        ASSERT_NE (out, nullptr);
        EXPECT_EQ (out->program, 5);
        EXPECT_EQ (out->flags, 3);
        ASSERT_EQ (out->controllers.size(), 1);
        if (out->count > 0)
            ++seen[out->count == 1 && out->voices[0].key == 52 ? 0 : 1];
        // Each block is analysed before the next, so the counts below do not depend on the machine's speed.
        module->idle.WaitUntil ([&] { return module->InputWaiting() == 0; });
    }
    faceSaw.WaitUntil ([&] { return faceSawNotes.load(); });
    done.store (true);
    face.join();
    EXPECT_TRUE (faceSawNotes.load());
    module->Shutdown();

    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_GT (module->hops.load(), 300);
    EXPECT_GT (seen[0], 50);
    EXPECT_GT (seen[1], 50);
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (false);
}
