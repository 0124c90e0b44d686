#include "tests/hex_tracker/HexTestAPI.h"

#include "state/LoadData.h"
#include "trackers/hex/HexTrackerModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

// The merging of the strings' voices, on string trackers that report scripted voices: each answers a spectrum with a
// full-scale partial at every harmonic of its voices and nothing elsewhere, and supports its voices' keys with chains
// long enough to be valid.
namespace
{
    class ScriptedStringTracker final : public MonoTrackingModule
    {
    public:
        using MonoTrackingModule::MonoTrackingModule;

        SkelmorFrame* Process (AudioBlock*, SkelmorFrame*, bool*) override
        {
            frame = next;
            std::copy (std::begin (chainCount), std::end (chainCount), std::begin (previousChainCount));
            std::fill (std::begin (chainCount), std::end (chainCount), 0);
            for (int i = 0; i < frame.count; ++i)
            {
                const int key = (int) std::lround (frame.voices[i].NewestPitch());
                if (key >= 0 && key < keyCount)
                    chainCount[key] = previousChainCount[key] = 3;
            }
            peakMagnitudeSum = frame.count > 0 && ! noPeaks ? (float) (SkelmorFrame::harmonicCount * frame.count) : 0.0f;
            strongestPeak = { 0.0f, frame.count > 0 ? 1.0f : 0.0f };
            return &frame;
        }

        float SpectrumMagnitudeAt (float hz) override
        {
            for (int i = 0; i < frame.count; ++i)
            {
                const float f0 = PitchToFrequency (frame.voices[i].NewestPitch());
                for (int h = 1; h <= SkelmorFrame::harmonicCount; ++h)
                    if (std::abs (hz - (float) h * f0) < 0.005f * hz)
                        return 1.0f;
            }
            return 0.0f;
        }

        SkelmorFrame next;
        bool noPeaks = false;
    };

    class ScriptedHexTracker final : public HexTrackerModule
    {
    public:
        using HexTrackerModule::HexTrackerModule;

        ScriptedStringTracker& String (int s) { return static_cast<ScriptedStringTracker&> (*StringTracker (s)); }

    protected:
        std::unique_ptr<MonoTrackingModule> NewStringTracker (ModuleAPI& services, int32_t openNote, int32_t rate) override
        {
            return std::make_unique<ScriptedStringTracker> (services, openNote, rate);
        }
    };

    // A tracker voice whose harmonic strength matches its pressure.
    SkelmorFrame::Voice Voice (int32_t nid, float pitch, float pressure, int32_t age = 1)
    {
        SkelmorFrame::Voice voice;
        InitVoice (voice, nid, (int32_t) std::lround (pitch), false, -1, pitch, pressure, 0.0f);
        voice.age = age;
        voice.harmonics[0] = { PitchToFrequency (pitch), std::pow (pressure / 200.0f, 2.0f), std::pow (pressure / 200.0f, 2.0f) };
        return voice;
    }

    struct MergeFixture : ::testing::Test
    {
        MergeFixture()
        {
            module = std::make_unique<ScriptedHexTracker> (api, input, LoadData {});
            module->Configure (44100);
            block.EightChannelPlane();
        }

        void Script (int string, std::initializer_list<SkelmorFrame::Voice> voices)
        {
            auto& next = module->String (string).next;
            next.Reset();
            for (const auto& voice : voices)
                next.voices[next.count++] = voice;
        }

        const SkelmorFrame& Hop()
        {
            const SkelmorFrame* frame = module->AnalyseHop256 (block);
            EXPECT_NE (frame, nullptr);
            return *frame;
        }

        static std::set<int32_t> Ids (const SkelmorFrame& frame)
        {
            std::set<int32_t> ids;
            for (int i = 0; i < frame.count; ++i)
                ids.insert (frame.voices[i].nid);
            return ids;
        }

        HexTestAPI api;
        NoDedicatedInput input;
        std::unique_ptr<ScriptedHexTracker> module;
        AudioBlock block { AudioBlock::eightChannels, 256 };
    };
}

TEST_F (MergeFixture, OneVoicePerSoundingStringCarryingItsString)
{
    Script (1, { Voice (501, 47.0f, 80.0f) });
    Script (4, { Voice (502, 62.0f, 60.0f) });
    const auto& first = Hop();
    ASSERT_EQ (first.count, 2);
    EXPECT_EQ (first.voices[0].string, 1) << "the loudest first";
    EXPECT_EQ (first.voices[0].key, 47);
    EXPECT_EQ (first.voices[1].string, 4);
    const auto ids = Ids (first);
    EXPECT_EQ (ids.count (501) + ids.count (502), 0u) << "output voices take ids of their own";
    EXPECT_EQ (module->stringActive[1].load(), 1.0f);
    EXPECT_EQ (module->stringActive[0].load(), 0.0f);
    EXPECT_EQ (module->newVoiceCount.load(), 2);
    EXPECT_EQ (module->GetNoteSummary().count, 2);

    for (int hop = 0; hop < 5; ++hop)
        EXPECT_EQ (Ids (Hop()), ids) << "continued under the same ids";

    Script (4, {});
    const auto& ended = Hop();
    ASSERT_EQ (ended.count, 1);
    EXPECT_EQ (ended.voices[0].string, 1);
    EXPECT_EQ (module->endedVoiceCount.load(), 1);
}

TEST_F (MergeFixture, StartLatencyFollowsAgeAndPeriod)
{
    struct Case
    {
        int string;
        int age;
        float pitch;
        float latencyMs;
    };
    for (const auto& c : { Case { 1, 1, 45.0f, 0.0f }, Case { 1, 3, 45.0f, 11.6f }, Case { 5, 10, 69.0f, 4.545f } })
    {
        module->ClearStatistics();
        Script (c.string, { Voice (600 + c.age, c.pitch, 50.0f, c.age) });
        ASSERT_EQ (Hop().count, 1);
        EXPECT_NEAR (module->latencySumMs.load(), c.latencyMs, 0.01f) << "age " << c.age;
        Script (c.string, {});
        Hop();
    }
}

TEST_F (MergeFixture, ReStruckVoiceStaysUnderANewIdAndAnEndedIdNeverReturns)
{
    Script (3, { Voice (700, 55.0f, 40.0f) });
    const int32_t first = Hop().voices[0].nid;
    Script (3, { Voice (700, 55.0f, 42.0f) });
    ASSERT_EQ (Hop().voices[0].nid, first);

    // The tracker keeps its voice while the string is struck much harder.
    Script (3, { Voice (700, 55.0f, 200.0f) });
    const auto& struck = Hop();
    ASSERT_EQ (struck.count, 1) << "no dropout at a re-strike";
    const int32_t second = struck.voices[0].nid;
    EXPECT_NE (second, first);
    EXPECT_EQ (struck.voices[0].age, 1);
    EXPECT_FLOAT_EQ (struck.voices[0].strike, 200.0f);

    Script (3, { Voice (700, 55.0f, 190.0f) });
    const auto& after = Hop();
    ASSERT_EQ (after.count, 1);
    EXPECT_EQ (after.voices[0].nid, second) << "the tracker's voice goes on in the re-struck one";
    EXPECT_EQ (module->newVoiceCount.load(), 1);

    // The voice ends for a hop; when the tracker's id comes back it is a new note.
    Script (3, {});
    EXPECT_EQ (Hop().count, 0);
    Script (3, { Voice (700, 55.0f, 150.0f) });
    const auto& back = Hop();
    ASSERT_EQ (back.count, 1);
    EXPECT_NE (back.voices[0].nid, first);
    EXPECT_NE (back.voices[0].nid, second);
}

TEST_F (MergeFixture, OutOfRangeCandidatesNeverStartButStillContinue)
{
    // String 2 is tuned to 50: keys 50 to 74 may start voices.
    for (const auto& [pitch, starts] : { std::pair { 49.0f, false }, std::pair { 50.0f, true }, std::pair { 74.0f, true },
                                         std::pair { 75.0f, false } })
    {
        Script (2, { Voice (800 + (int) pitch, pitch, 50.0f) });
        EXPECT_EQ (Hop().count, starts ? 1 : 0) << pitch;
        Script (2, {});
        Hop();
    }

    Script (2, { Voice (900, 73.0f, 50.0f) });
    const int32_t id = Hop().voices[0].nid;
    Script (2, { Voice (900, 76.0f, 50.0f) });
    const auto& bent = Hop();
    ASSERT_EQ (bent.count, 1) << "a bend past the range goes on";
    EXPECT_EQ (bent.voices[0].nid, id);
    EXPECT_FLOAT_EQ (bent.voices[0].NewestPitch(), 76.0f);
}

TEST_F (MergeFixture, ScoresThatAreNotNumbersFailTheGate)
{
    Script (0, { Voice (950, 43.0f, 50.0f) });
    module->String (0).noPeaks = true;
    for (int hop = 0; hop < 3; ++hop)
        EXPECT_EQ (Hop().count, 0);
    EXPECT_TRUE (std::isfinite (module->gateMeter.load()));
    EXPECT_EQ (module->gateMeter.load(), 0.0f);

    module->String (0).noPeaks = false;
    EXPECT_EQ (Hop().count, 1);
    EXPECT_TRUE (std::isfinite (module->gateMeter.load()));
    EXPECT_GT (module->gateMeter.load(), 0.0f);
}

TEST_F (MergeFixture, AdmissionLimitsAndSharedSortKeys)
{
    struct Case
    {
        const char* what;
        SkelmorFrame::Voice voice;
        int string;
        bool starts;
    };
    for (const auto& c : { Case { "pressure 10000", Voice (1001, 60.0f, 10000.0f), 3, true },
                           Case { "pressure above 10000", Voice (1002, 60.0f, 10001.0f), 3, false } })
    {
        Script (c.string, { c.voice });
        EXPECT_EQ (Hop().count, c.starts ? 1 : 0) << c.what;
        Script (c.string, {});
        Hop();
    }

    // Two strings' voices at pressure 1 or less share the sort key -1: the later string's replaces the earlier.
    Script (1, { Voice (1101, 47.0f, 1.0f) });
    Script (2, { Voice (1102, 52.0f, 0.5f) });
    const auto& shared = Hop();
    ASSERT_EQ (shared.count, 1);
    EXPECT_EQ (shared.voices[0].string, 2);
    Script (1, {});
    Script (2, {});
    Hop();

    // Six voices hold the frame; six new ones arrive while they end in the same hop: only two fit.
    const float pitches[] = { 42.0f, 47.0f, 52.0f, 57.0f, 61.0f, 66.0f };
    for (int s = 0; s < 6; ++s)
        Script (s, { Voice (1200 + s, pitches[s], 20.0f + (float) s) });
    ASSERT_EQ (Hop().count, 6);
    for (int s = 0; s < 6; ++s)
        Script (s, { Voice (1300 + s, pitches[s] + 1.0f, 20.0f + (float) s) });
    const auto& replaced = Hop();
    EXPECT_EQ (replaced.count, 2);
    EXPECT_EQ (replaced.voices[0].string, 5) << "the loudest candidates come first";
    EXPECT_EQ (replaced.voices[1].string, 4);
}

TEST_F (MergeFixture, NarrowModeRefusesAStringWithTwoVoices)
{
    module->blockLowSelector.DoAction (0);
    Script (3, { Voice (1400, 57.0f, 60.0f), Voice (1401, 62.0f, 30.0f) });
    EXPECT_EQ (Hop().count, 0);
    Script (3, { Voice (1400, 57.0f, 60.0f) });
    EXPECT_EQ (Hop().count, 1);
}

TEST_F (MergeFixture, OldVoicesNeverGainFromHopToHop)
{
    Script (4, { Voice (1500, 62.0f, 100.0f) });
    for (int hop = 0; hop < 10; ++hop)
        Hop();
    const auto& settled = Hop();
    ASSERT_EQ (settled.count, 1);
    ASSERT_GE (settled.voices[0].age, 10);
    const float level = settled.voices[0].harmonics[0].level;
    const float pressure = settled.voices[0].NewestPressure();

    // Louder, but not enough for a re-strike.
    Script (4, { Voice (1500, 62.0f, 140.0f) });
    const auto& louder = Hop();
    ASSERT_EQ (louder.count, 1);
    EXPECT_LE (louder.voices[0].harmonics[0].level, level);
    EXPECT_LE (louder.voices[0].NewestPressure(), pressure);
}
