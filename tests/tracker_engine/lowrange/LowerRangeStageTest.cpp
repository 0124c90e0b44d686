#include "tests/support/tracker_engine/StageInvariants.h"
#include "tests/tracker_engine/lowrange/OctaveRepickScene.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/jointpick/JointPickRefiner.h"
#include "tracker_engine/stages/lowerrange/LowerRangeStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

using lowerrange::LowerRangeAnalysis;
using lowerrange::LowerRangeCandidate;
using lowerrange::LowerRangeEvidence;
using lowerrange::LowerRangeSlots;
using octave_test::Frame;

namespace
{
    constexpr uint64_t kLowerRangeTag = LowerRangeSlots::kKeyTag;

    struct Judged
    {
        jointpick::JointPickCandidate joint;
        LowerRangeCandidate lower;
    };

    // A candidate whose joint pick scores 0.68 * evenRatio + 0.142, with the evaluator's opinion at its second onset
    // (context and own) and at its best onset age.
    Judged Candidate (float evenRatio, float atPick, float best = 0.0f, uint64_t lowKey = 1, uint64_t octaveKey = 2)
    {
        Judged j { CraftedCandidate (evenRatio, lowKey, octaveKey), {} };
        j.lower.atPick.contextJoint = atPick;
        j.lower.atPick.ownJoint = atPick;
        j.lower.bestContextJoint = best;
        j.lower.bestHopsAgo = best > 0.0f ? 5 : 0;
        return j;
    }

    LowerRangeAnalysis LowerAnalysis (const TrackerFrame& frame, std::vector<Judged> candidates = {})
    {
        LowerRangeAnalysis analysis;
        analysis.joint.frame = frame;
        for (const auto& c : candidates)
        {
            analysis.lower[static_cast<size_t> (analysis.joint.count)] = c.lower;
            analysis.joint.candidates[static_cast<size_t> (analysis.joint.count++)] = c.joint;
        }
        return analysis;
    }

    StageInvariants::StageFactory LowerRange (int profile, int32_t rate)
    {
        return [=] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
            return std::make_unique<lowerrange::Stream> (lowerrange::SettingsForProfile (profile), rate, std::move (inner));
        };
    }

    std::vector<TrackerFrame> RunStageOnScene (const OctaveRepickScene& scene, const StageInvariants::StageFactory& build)
    {
        auto stage = build (std::make_unique<ScriptedTrackerEngine> (scene.Script()));
        const auto audio = scene.Audio();
        return StageInvariants::Run (*stage, audio.data(), audio.size(), 1000);
    }
}

TEST (LowerRangeState, EvenHarmonicsOtherNotesShareWeighLess)
{
    const lowerrange::LowerRangeState state (44100);
    const auto weights = [&] (int32_t other) {
        std::array<float, 5> w {};
        for (int32_t h = 0; h < 5; ++h)
            w[static_cast<size_t> (h)] = state.OverlapWeight (40, other, h);
        return w;
    };
    EXPECT_EQ (weights (47), (std::array { 1.0f, 1.0f, 0.65f, 1.0f, 1.0f }));
    EXPECT_EQ (weights (52), (std::array { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }));
    EXPECT_EQ (weights (40), (std::array { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }));
}

TEST (LowerRangeSettings, ByProfile)
{
    for (const auto& [profile, kind] : { std::pair { 3, 0 }, { 4, 1 }, { 5, 2 }, { 9, 0 }, { -2, 0 } })
    {
        const auto settings = lowerrange::SettingsForProfile (profile);
        EXPECT_FALSE (settings.jointPickOnly) << profile;
        EXPECT_EQ (settings.evidence.kind, kind) << profile;
        EXPECT_EQ (settings.evidence.floor, 2.0f) << profile;
    }
    EXPECT_TRUE (lowerrange::SettingsForProfile (6).jointPickOnly);
}

// Kinds 0 and 1 need both opinions: a joint pick score of 0.19 and the evaluator's evidence at the second onset up to
// the floor; the highest score among those wins.
TEST (RefineLowerRangeFrame, BothOpinionsMustPass)
{
    const TrackerFrame both = Frame (128, { { 1, 40.0f }, { 2, 52.0f } });
    const auto restarted = [&] (const Judged& c, LowerRangeEvidence evidence) {
        LowerRangeSlots slots;
        return RefineLowerRangeFrame (slots, LowerAnalysis (both, { c }), evidence).notes[1].key == (kLowerRangeTag | 1);
    };
    const float scoring05 = (0.5f - 0.142f) / 0.68f;
    EXPECT_FALSE (restarted (Candidate (scoring05, 1.9f), { 0, 2.0f }));
    EXPECT_TRUE (restarted (Candidate (scoring05, 2.0f), { 0, 2.0f }));
    EXPECT_TRUE (restarted (Candidate (scoring05, 2.0f), { 1, 2.0f }));
    EXPECT_FALSE (restarted (Candidate (0.0f, 5.0f), { 0, 2.0f })) << "score 0.142";
    Judged ownOnly = Candidate (scoring05, 1.0f);
    ownOnly.lower.atPick.ownJoint = 3.0f;
    EXPECT_FALSE (restarted (ownOnly, { 0, 2.0f }));
    EXPECT_TRUE (restarted (ownOnly, { 1, 2.0f }));
    EXPECT_FALSE (restarted (Candidate (0.6f, 3.0f, 0.0f, 1, 0), { 0, 2.0f })) << "no octave note";
    Judged early = Candidate (0.6f, 3.0f);
    early.joint.lowAge = early.joint.evidence.onset + 2;
    EXPECT_FALSE (restarted (early, { 0, 2.0f })) << "onset before the note";

    // Kind 2: the best evidence alone decides, whatever the score.
    const TrackerFrame two = Frame (128, { { 1, 40.0f }, { 2, 52.0f }, { 3, 45.0f }, { 4, 57.0f } });
    Judged a = Candidate (0.0f, 0.0f, 2.5f, 3, 4);
    a.joint.evidence.pitch = 45;
    LowerRangeSlots slots;
    TrackerFrame out = RefineLowerRangeFrame (slots, LowerAnalysis (two, { Candidate (0.9f, 0.0f, 2.4f), a }), { 2, 2.0f });
    EXPECT_EQ (out.notes[3].key, kLowerRangeTag | 1);
    EXPECT_EQ (out.notes[1].key, 2u);
    slots.Clear();
    out = RefineLowerRangeFrame (slots, LowerAnalysis (two, { Candidate (0.9f, 5.0f, 2.6f), a }), { 0, 2.0f });
    EXPECT_EQ (out.notes[1].key, kLowerRangeTag | 1);
    EXPECT_EQ (out.notes[3].key, 4u);
}

// A restart holds a slot while its inner note lasts; a hop without notes frees every slot.
TEST (RefineLowerRangeFrame, SlotsFollowTheirInnerNotes)
{
    LowerRangeSlots slots;
    const TrackerFrame both = Frame (128, { { 1, 40.0f }, { 2, 52.0f } });
    const LowerRangeEvidence kind0 { 0, 2.0f };
    EXPECT_EQ (RefineLowerRangeFrame (slots, LowerAnalysis (both, { Candidate (0.6f, 3.0f) }), kind0).notes[1].key, kLowerRangeTag | 1);
    // The same low note again: already taken. The key stays while the note lasts.
    TrackerFrame out = RefineLowerRangeFrame (slots, LowerAnalysis (both, { Candidate (0.9f, 3.0f) }), kind0);
    EXPECT_EQ (out.notes[1].key, kLowerRangeTag | 1);
    EXPECT_EQ (out.notes[0].key, 1u);
    // A new low note restarts it again, in the slot it holds.
    out = RefineLowerRangeFrame (slots, LowerAnalysis (Frame (128, { { 5, 40.0f }, { 2, 52.0f } }), { Candidate (0.6f, 3.0f, 0.0f, 5) }),
                                 kind0);
    EXPECT_EQ (out.notes[1].key, kLowerRangeTag | 2);
    EXPECT_EQ (slots.slots[0].stageKey, kLowerRangeTag | 2);
    EXPECT_EQ (slots.slots[1].innerKey, 0u);

    // A second octave takes the next slot; a hop without notes frees both, and the next restart starts in slot 0.
    const TrackerFrame four = Frame (128, { { 5, 40.0f }, { 2, 52.0f }, { 6, 45.0f }, { 7, 57.0f } });
    Judged a = Candidate (0.6f, 3.0f, 0.0f, 6, 7);
    a.joint.evidence.pitch = 45;
    out = RefineLowerRangeFrame (slots, LowerAnalysis (four, { a }), kind0);
    EXPECT_EQ (out.notes[1].key, kLowerRangeTag | 2);
    EXPECT_EQ (out.notes[3].key, kLowerRangeTag | 3);
    EXPECT_EQ (slots.slots[1].innerKey, 7u);
    RefineLowerRangeFrame (slots, LowerAnalysis (Frame (128, {})), kind0);
    for (const auto& slot : slots.slots)
        EXPECT_EQ (slot.innerKey, 0u);
    out = RefineLowerRangeFrame (slots, LowerAnalysis (four, { Candidate (0.6f, 3.0f, 0.0f, 8, 7) }), kind0);
    EXPECT_EQ (out.notes[3].key, kLowerRangeTag | 4);
    EXPECT_EQ (out.notes[1].key, 2u);
    EXPECT_EQ (slots.slots[0].innerKey, 7u);

}

TEST (LowerRangeStream, ShareTheStageInvariants)
{
    for (const int profile : { 3, 6 })
    {
        const OctaveRepickScene scene { 48000, true };
        StageInvariants::Setup setup { LowerRange (profile, scene.rate), scene.Script(), scene.Audio() };
        SCOPED_TRACE (profile);
        StageInvariants::CheckAll (setup);
    }
}

// The evidence front end's stage: a plucked E3 picked again 15 ms after the E2 below it restarts under the first 0xE7
// key in the hop that both opinions agree, soon after the second pick, and keeps it; E2 alone under the ringing E3
// restarts nothing.
TEST (LowerRangeStream, RestartsAnOctavePickedAgainWithItsLowNote)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const OctaveRepickScene scene { rate, true };
        const auto frames = RunStageOnScene (scene, LowerRange (3, rate));
        const int32_t first = FirstTagged (frames, kLowerRangeTag);
        EXPECT_GT (first, scene.RepickHop()) << rate;
        EXPECT_LE (first, scene.LowPickHop() + 24) << rate;
        ASSERT_GE (first, 0);
        for (size_t hop = static_cast<size_t> (first); hop < frames.size(); ++hop)
        {
            ASSERT_EQ (frames[hop].count, 2);
            EXPECT_EQ (frames[hop].notes[0].key, kLowerRangeTag | 1) << hop;
            EXPECT_EQ (frames[hop].notes[1].key, OctaveRepickScene::LowKey()) << hop;
        }
        EXPECT_EQ (FirstTagged (RunStageOnScene ({ rate, false }, LowerRange (3, rate)), kLowerRangeTag), -1) << rate;
        // Profile 6 lets the joint pick refinement decide alone, under its own keys.
        const auto jointOnly = RunStageOnScene (scene, LowerRange (6, rate));
        EXPECT_GE (FirstTagged (jointOnly, jointpick::JointPickRefiner::kKeyTag), 0) << rate;
        EXPECT_EQ (FirstTagged (jointOnly, kLowerRangeTag), -1) << rate;
    }
}

// Notes whose pitch is no MIDI key beside the low note and its octave weigh nothing and change no decision.
TEST (LowerRangeStream, PitchesThatAreNoNotesChangeNothing)
{
    const OctaveRepickScene scene { 44100, true };
    auto script = scene.Script();
    const auto plain = RunStageOnScene (scene, LowerRange (3, scene.rate));
    script.push_back ({ 0, 1 << 20, std::nanf ("") });
    script.push_back ({ 0, 1 << 20, 1.0e9f });
    script.push_back ({ 0, 1 << 20, -7.0f });
    auto stage = LowerRange (3, scene.rate) (std::make_unique<ScriptedTrackerEngine> (script));
    const auto audio = scene.Audio();
    const auto odd = StageInvariants::Run (*stage, audio.data(), audio.size(), 1000);
    ASSERT_EQ (odd.size(), plain.size());
    const int32_t first = FirstTagged (plain, kLowerRangeTag);
    ASSERT_GE (first, 0);
    EXPECT_EQ (FirstTagged (odd, kLowerRangeTag), first);
    EXPECT_EQ (odd[static_cast<size_t> (first)].notes[0].key, kLowerRangeTag | 1);
}

// Both opinions look for the joint pick in a fit over the 20 hops before the low note's young hops, so the stage can
// restart E3 only when the inner engine reports E2 within about 45 ms of its pluck: up to 16 hops late at both rates
// (46 ms at 44.1 kHz), never 24 hops late (70 ms, still within the 72 ms the low note counts as young). The core
// tracker reports this E2 about 140 ms after its pluck, so on the real chain neither restart happens.
TEST (LowerRangeStream, HearsTheJointPickOnlyWhenTheLowNoteComesSoonAfterIt)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const int profile : { 3, 6 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, profile " << profile);
            const uint64_t tag = profile == 3 ? kLowerRangeTag : jointpick::JointPickRefiner::kKeyTag;
            const OctaveRepickScene soon { rate, true, 16 };
            const int32_t first = FirstTagged (RunStageOnScene (soon, LowerRange (profile, rate)), tag);
            EXPECT_GE (first, soon.LowPickHop() + 16);
            EXPECT_EQ (FirstTagged (RunStageOnScene ({ rate, true, 24 }, LowerRange (profile, rate)), tag), -1);
        }
}
