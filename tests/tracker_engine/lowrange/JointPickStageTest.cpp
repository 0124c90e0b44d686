#include "tests/support/tracker_engine/StageInvariants.h"
#include "tests/tracker_engine/lowrange/OctaveRepickScene.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/jointpick/JointPickRefiner.h"
#include "tracker_engine/stages/jointpick/JointPickStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using jointpick::JointPickAnalysis;
using jointpick::JointPickCandidate;
using jointpick::JointPickRefiner;
using jointpick::JointPickSettings;
using octave_test::Frame;

namespace
{
    constexpr uint64_t kTag = JointPickRefiner::kKeyTag;

    JointPickAnalysis Analysis (const TrackerFrame& frame, std::vector<JointPickCandidate> candidates = {})
    {
        JointPickAnalysis analysis;
        analysis.frame = frame;
        for (const auto& c : candidates)
            analysis.candidates[static_cast<size_t> (analysis.count++)] = c;
        return analysis;
    }

    StageInvariants::StageFactory JointPicked (JointPickSettings settings, int32_t rate)
    {
        return [=] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
            return std::make_unique<jointpick::Stream> (settings, rate, std::move (inner));
        };
    }

    std::vector<TrackerFrame> RunScene (const OctaveRepickScene& scene, const StageInvariants::StageFactory& build)
    {
        auto stage = build (std::make_unique<ScriptedTrackerEngine> (scene.Script()));
        const auto audio = scene.Audio();
        return StageInvariants::Run (*stage, audio.data(), audio.size(), 1000);
    }

}

TEST (JointPickScore, WeighsTheEvidenceOnlyWhenItIsThickEnough)
{
    const JointPickCandidate c = CraftedCandidate (0.5f);
    // 0.68 * 0.5 + 0.3 * 0.1 + 0.016 * 1 + 0.032 * 3
    EXPECT_NEAR (jointpick::ScoreJointPick (c), 0.482f, 1e-6f);
    JointPickCandidate strong = c;
    strong.evidence.evenSnr = 5.0f;
    strong.evidence.oddRatio = 0.5f;
    strong.evidence.probeRatio = 0.25f;
    // The signal-to-noise term stops at 4; odd and between probes count against.
    EXPECT_NEAR (jointpick::ScoreJointPick (strong), 0.482f + 0.048f - 0.115f - 0.04f, 1e-6f);

    const auto thin = [&] (auto change) {
        JointPickCandidate t = strong;
        t.evidence.evenRatio = 5.0f;
        change (t.evidence);
        return jointpick::ScoreJointPick (t);
    };
    EXPECT_EQ (thin ([] (auto& e) { e.evenCount = 1; }), -1.0f);
    EXPECT_EQ (thin ([] (auto& e) { e.evenGain = 0.054f; }), -1.0f);
    EXPECT_EQ (thin ([] (auto& e) { e.onsetStrength = 0.139f; }), -1.0f);
    EXPECT_EQ (thin ([] (auto& e) { e.evenSnr = 0.449f; }), -1.0f);
    EXPECT_GT (thin ([] (auto& e) { e.evenCount = 2; }), 3.0f);
}

// At 44.1 kHz a low note is a candidate up to 24 hops old (3072 <= 3175.2 samples) and an octave note keeps it from
// being one while it is 16 hops old or younger (2048 < 2116.8).
TEST (JointPickHopState, YoungLowNotesUnderNoYoungOctave)
{
    const auto candidatesByHop = [] (int32_t lowFrom, int32_t octaveFrom, int32_t hops) {
        jointpick::JointPickHopState state (44100);
        std::vector<JointPickAnalysis> out;
        for (int32_t hop = 0; hop < hops; ++hop)
        {
            state.PushBlock (nullptr, 128);
            std::vector<std::pair<uint64_t, float>> notes { { 9, 30.0f }, { 8, 67.0f } };
            if (hop >= lowFrom)
                notes.push_back ({ 1, 40.2f });
            if (octaveFrom >= 0 && hop >= octaveFrom)
                notes.push_back ({ 2, 51.6f });
            out.push_back (state.Analyse (Frame (128u * static_cast<uint64_t> (hop + 1), notes)));
        }
        return out;
    };

    // The octave note, young itself, is a candidate of its own; only E2's count here.
    const auto lowCount = [] (const JointPickAnalysis& a) {
        int32_t n = 0;
        for (int32_t i = 0; i < a.count; ++i)
            n += a.candidates[static_cast<size_t> (i)].evidence.pitch == 40 ? 1 : 0;
        return n;
    };
    const auto alone = candidatesByHop (0, -1, 30);
    EXPECT_EQ (alone[23].count, 1);
    EXPECT_EQ (alone[24].count, 0);
    const JointPickCandidate& c = alone[23].candidates[0];
    EXPECT_EQ (c.evidence.pitch, 40);
    EXPECT_EQ (c.lowKey, 1u);
    EXPECT_EQ (c.lowAge, 24);
    EXPECT_EQ (c.octaveKey, 0u);
    EXPECT_EQ (c.octaveAge, 0);
    // Silence after 24 hops: the 30-ms window's first usable pair.
    EXPECT_EQ (c.evidence.onset, 6);
    EXPECT_EQ (alone[22].candidates[0].evidence.onset, 0);

    const auto underOctave = candidatesByHop (15, 0, 20);
    EXPECT_EQ (lowCount (underOctave[15]), 0) << "octave 16 hops old";
    ASSERT_EQ (lowCount (underOctave[16]), 1) << "octave 17 hops old";
    const JointPickCandidate& under = underOctave[16].candidates[0];
    EXPECT_EQ (under.evidence.pitch, 40);
    EXPECT_EQ (under.octaveKey, 2u);
    EXPECT_EQ (under.octaveAge, 17);
    EXPECT_EQ (under.lowAge, 2);
}

TEST (RefineJointPickFrame, TakesTheBestScoreFromTheThreshold)
{
    const TrackerFrame frame = Frame (128, { { 1, 40.0f }, { 2, 52.0f } });
    const auto taken = [&] (float evenRatio, float threshold) {
        JointPickRefiner refiner;
        const TrackerFrame out
            = RefineJointPickFrame (refiner, Analysis (frame, { CraftedCandidate (evenRatio) }), { threshold, 0 }, 44100);
        EXPECT_EQ (out.notes[1].key == (kTag | 1), refiner.keyCounter == 1);
        return refiner.keyCounter == 1;
    };
    EXPECT_FALSE (taken ((0.39f - 0.142f) / 0.68f, 0.4f));
    EXPECT_TRUE (taken ((0.41f - 0.142f) / 0.68f, 0.4f));
    const float score = jointpick::ScoreJointPick (CraftedCandidate (0.4f));
    EXPECT_TRUE (taken (0.4f, score)) << "a score equal to the threshold";
    EXPECT_FALSE (taken (0.4f, std::nextafter (score, 1.0f)));

    // E2 and A2 under their octaves: the higher score wins, a tie keeps the first.
    const TrackerFrame two = Frame (128, { { 1, 40.0f }, { 2, 52.0f }, { 3, 45.0f }, { 4, 57.0f } });
    JointPickCandidate a = CraftedCandidate (0.6f, 3, 4);
    a.evidence.pitch = 45;
    for (const auto& [ratio, winner] : { std::pair { 0.5f, 3 }, { 0.7f, 1 }, { 0.6f, 1 } })
    {
        JointPickRefiner refiner;
        const TrackerFrame out
            = RefineJointPickFrame (refiner, Analysis (two, { CraftedCandidate (ratio), a }), { 0.26f, 0 }, 48000);
        EXPECT_EQ (out.notes[winner].key, kTag | 1) << ratio;
        EXPECT_EQ (out.notes[winner == 1 ? 3 : 1].key, winner == 1 ? 4u : 2u) << ratio;
    }
}

// The restarted octave keeps its stage key while its inner note lasts; a later pick gets a new key, never an old one.
TEST (RefineJointPickFrame, HoldsTheRestartedOctaveWhileItsInnerNoteLasts)
{
    JointPickRefiner refiner;
    const TrackerFrame both = Frame (128, { { 1, 40.0f }, { 2, 52.0f } });
    EXPECT_EQ (RefineJointPickFrame (refiner, Analysis (both, { CraftedCandidate (0.6f) }), {}, 44100).notes[1].key,
               kTag | 1);
    // The same low note asks again: its pick was taken.
    TrackerFrame out = RefineJointPickFrame (refiner, Analysis (both, { CraftedCandidate (0.9f) }), {}, 44100);
    EXPECT_EQ (out.notes[1].key, kTag | 1);
    EXPECT_EQ (out.notes[0].key, 1u);
    // A new low note under the held octave picks again.
    out = RefineJointPickFrame (refiner, Analysis (Frame (128, { { 5, 40.0f }, { 2, 52.0f } }), { CraftedCandidate (0.6f, 5) }),
                                {}, 44100);
    EXPECT_EQ (out.notes[1].key, kTag | 2);

    // The inner octave ends: its hold goes, and the octave's next note is a note of its own.
    out = RefineJointPickFrame (refiner, Analysis (Frame (128, { { 5, 40.0f } })), {}, 44100);
    EXPECT_EQ (out.count, 1);
    EXPECT_EQ (refiner.holds[52].stageKey, 0u);
    out = RefineJointPickFrame (refiner, Analysis (Frame (128, { { 5, 40.0f }, { 6, 52.0f } })), {}, 44100);
    EXPECT_EQ (out.notes[1].key, 6u);
    out = RefineJointPickFrame (refiner, Analysis (Frame (128, { { 7, 40.0f }, { 6, 52.0f } }), { CraftedCandidate (0.6f, 7, 6) }),
                                {}, 44100);
    EXPECT_EQ (out.notes[1].key, kTag | 3);

    refiner.Clear();
    EXPECT_EQ (RefineJointPickFrame (refiner, Analysis (both, { CraftedCandidate (0.6f) }), {}, 44100).notes[1].key,
               kTag | 1);
}

TEST (RefineJointPickFrame, PassesOverCandidatesItCannotTake)
{
    const TrackerFrame both = Frame (128, { { 1, 40.0f }, { 2, 52.0f } });
    const auto taken = [&] (const JointPickCandidate& c, JointPickRefiner refiner = {}, const TrackerFrame* frame = nullptr) {
        RefineJointPickFrame (refiner, Analysis (frame != nullptr ? *frame : both, { c }), { 0.26f, 1 }, 44100);
        return refiner.keyCounter == 1;
    };
    EXPECT_TRUE (taken (CraftedCandidate (0.6f, 1, 2, 9, 8)));
    EXPECT_FALSE (taken (CraftedCandidate (0.6f, 1, 2, 10, 8))) << "its onset lies before the note started";

    // Another pitch's hold already follows the octave note, or this pitch's hold follows another note.
    JointPickRefiner elsewhere;
    elsewhere.holds[53] = { kTag | 7, 2, 3, 0 };
    EXPECT_FALSE (taken (CraftedCandidate (0.6f), elsewhere));
    JointPickRefiner other;
    other.holds[52] = { kTag | 7, 11, 3, 0 };
    const TrackerFrame withOther = Frame (128, { { 1, 40.0f }, { 2, 52.0f }, { 11, 52.4f } });
    EXPECT_FALSE (taken (CraftedCandidate (0.6f), other, &withOther));
    EXPECT_TRUE (taken (CraftedCandidate (0.6f), other)) << "the hold ended with its note";
}

// With insertAbsent a pick adds the missing octave with its equal-tempered frequency; at 44.1 kHz the added note lasts
// for the hop of the pick and at most 26 more (27 * 128 = 3456 > 3351.6 samples) while its low note lasts.
TEST (RefineJointPickFrame, AddsAnAbsentOctaveForAtMost76Milliseconds)
{
    const TrackerFrame five = Frame (128, { { 1, 40.0f }, { 3, 45.0f }, { 4, 50.0f }, { 5, 55.0f }, { 6, 59.0f } });
    const auto candidate = CraftedCandidate (0.6f, 1, 0);
    {
        JointPickRefiner refiner;
        EXPECT_EQ (RefineJointPickFrame (refiner, Analysis (five, { candidate }), { 0.4f, 0 }, 44100).count, 5);
    }
    JointPickRefiner refiner;
    TrackerFrame out = RefineJointPickFrame (refiner, Analysis (five, { candidate }), { 0.4f, 1 }, 44100);
    ASSERT_EQ (out.count, 6);
    EXPECT_EQ (out.notes[5].key, kTag | 1);
    EXPECT_EQ (out.notes[5].pitch, 52.0f);
    EXPECT_EQ (out.notes[5].frequency, static_cast<float> (live::NoteFrequency (52.0)));
    int32_t hops = 0;
    while (RefineJointPickFrame (refiner, Analysis (five), { 0.4f, 1 }, 44100).count == 6)
        ++hops;
    EXPECT_EQ (hops, 26);

    // The added note ends with its low note, and an inner note at its pitch takes it over.
    refiner.Clear();
    RefineJointPickFrame (refiner, Analysis (five, { candidate }), { 0.4f, 1 }, 44100);
    TrackerFrame withoutLow = five;
    withoutLow.notes[0].key = 12;
    EXPECT_EQ (RefineJointPickFrame (refiner, Analysis (withoutLow), { 0.4f, 1 }, 44100).count, 5);
    refiner.Clear();
    RefineJointPickFrame (refiner, Analysis (five, { candidate }), { 0.4f, 1 }, 44100);
    TrackerFrame withOctave = five;
    withOctave.notes[withOctave.count++] = { 21, 51.7f, 160.0f };
    for (int32_t hop = 0; hop < 40; ++hop)
        EXPECT_EQ (RefineJointPickFrame (refiner, Analysis (withOctave), { 0.4f, 1 }, 44100).notes[5].key, kTag | 1);

    // A full frame has no room for it.
    TrackerFrame six = five;
    six.notes[six.count++] = { 22, 64.0f, 330.0f };
    refiner.Clear();
    EXPECT_EQ (RefineJointPickFrame (refiner, Analysis (six, { candidate }), { 0.4f, 1 }, 44100).notes[5].key, 22u);
    EXPECT_EQ (refiner.keyCounter, 0u);
}

TEST (JointPickStream, ShareTheStageInvariants)
{
    const OctaveRepickScene scene { 44100, true };
    for (const JointPickSettings settings : { JointPickSettings { 0.4f, 0 }, JointPickSettings { 0.26f, 1 } })
    {
        StageInvariants::Setup setup { JointPicked (settings, scene.rate), scene.Script(), scene.Audio() };
        StageInvariants::CheckAll (setup);
    }
}

// A plucked E3 picked again with the E2 below it restarts under the stage's key soon after the second pick, and keeps
// that key; E2 keeps its own. E2 plucked under the ringing E3 alone restarts nothing at 44.1 kHz (at 48 kHz the
// stage alone takes E2's own even harmonics for an octave pick: the product chain asks the lower range stage too).
TEST (JointPickStream, RestartsAnOctavePickedAgainWithItsLowNote)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const OctaveRepickScene scene { rate, true };
        const auto frames = RunScene (scene, JointPicked ({ 0.4f, 0 }, rate));
        const int32_t first = FirstTagged (frames, kTag);
        EXPECT_GT (first, scene.RepickHop()) << rate;
        EXPECT_LE (first, scene.LowPickHop() + 24) << rate;
        ASSERT_GE (first, 0);
        for (size_t hop = static_cast<size_t> (first); hop < frames.size(); ++hop)
        {
            ASSERT_EQ (frames[hop].count, 2);
            EXPECT_EQ (frames[hop].notes[0].key, kTag | 1) << hop;
            EXPECT_EQ (frames[hop].notes[1].key, OctaveRepickScene::LowKey()) << hop;
        }
    }
    EXPECT_EQ (FirstTagged (RunScene ({ 44100, false }, JointPicked ({ 0.4f, 0 }, 44100)), kTag), -1);
}
