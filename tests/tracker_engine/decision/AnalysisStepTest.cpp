/*
 * Tests on three levels how an upper note is dropped from or kept in the output frames. The watch
 * is fed cells directly, the state machine is driven through AdmitNotes with hand-set verdicts and
 * cells, and Analyse runs on rings of samples. A growth followed soon by two steady evaluations
 * sets the veto in the watch; in the state machine the same pattern calls for a kernel check,
 * which accepts or drops the note. State is kept per pitch between hops, so hops must come in
 * order, 128 samples apart unless a gap is being tested.
 */
#include "tests/tracker_engine/decision/KernelChecks.h"
#include "tracker_engine/decision/DecisionState.h"
#include "tracker_engine/evidence/BaseAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

using namespace decision73;

namespace
{

    // A cell that counts as growth, with projection 0.8 and agreeing 0 at usable 3. Steady
    // evaluations count only after one of these.
    TrackCell GrowthCell()
    {
        TrackCell cell;
        cell.usable = 3;
        cell.agreeing = 0;
        cell.snrSum = 9.0f;
        cell.projection = 0.8f;
        cell.residual = 1.0f;
        return cell;
    }

    // Steady, and settled as well.
    TrackCell SteadyCell()
    {
        TrackCell cell;
        cell.usable = 3;
        cell.agreeing = 3;
        cell.snrSum = 9.0f;
        cell.projection = 0.01f;
        cell.absProjection = 0.05f;
        cell.residual = 0.1f;
        return cell;
    }

    // Neither growth nor steady.
    TrackCell RestlessCell()
    {
        TrackCell cell;
        cell.usable = 3;
        cell.projection = 0.2f;
        cell.residual = 0.5f;
        return cell;
    }

    // Callers keep the list to six notes: the count is the list's length, while copying stops at
    // the sixth slot. Frequencies are left at 0.
    TrackerFrame FrameOf (uint64_t header, std::vector<std::pair<uint64_t, float>> notes)
    {
        TrackerFrame frame;
        frame.header = header;
        frame.count = static_cast<int32_t> (notes.size());
        for (size_t i = 0; i < notes.size() && i < 6; ++i)
            frame.notes[i] = { notes[i].first, notes[i].second, 0.0f };
        return frame;
    }

    bool Holds (const TrackerFrame& frame, uint64_t key)
    {
        for (int i = 0; i < frame.count; ++i)
        {
            if (frame.notes[i].key == key)
                return true;
        }
        return false;
    }

    // The analysis step over crafted core records: one note (key 7, pitch 64) whose candidate the test controls.
    struct StateMachineRig
    {
        // A requestedFrame of 3 runs variant 3 without variant 2; -1 runs both.
        explicit StateMachineRig (int rate = 44100, int requestedFrame = 3)
            : analysis (std::make_unique<DecisionAnalysis> (rate, requestedFrame))
        {
            // Candidates are indexed by MIDI pitch. The key matches the note sent by Hop, so
            // successive hops continue this candidate until its startPosition is changed.
            auto& candidate = analysis->core.candidates[64];
            candidate.key = 7;
            candidate.startPosition = 1000;
            candidate.pitch = 64;
            candidate.onsetPosition = 900;
            candidate.neighbourCount = 0;
        }

        // One hop at h with the core's verdict and cell for the note; returns whether frame 3 holds it.
        bool Hop (uint64_t h, int verdict, const TrackCell& cell)
        {
            // Slot 0 is the place of the single note in the frame. These values take the place of
            // what Analyse would work out from the samples, and the admission step then runs
            // alone.
            auto& core = analysis->core;
            core.evidenceCandidate[0] = 64;
            core.evidenceVerdict[0] = verdict;
            core.trackCells[0][DecisionAnalysisCore::kWatchedVariant] = cell;
            frames = {};
            analysis->AdmitNotes (FrameOf (h, { { 7, 64.1f } }), frames);
            return Holds (frames[2], 7);
        }

        void Veto() { analysis->core.candidates[64].variantWatch[DecisionAnalysisCore::kWatchedVariant].veto = true; }

        // Indexed by the variant number itself, unlike the frames, where variant 3 sits at index
        // 2.
        const CandidateMemory::VariantState& Variant (int k) const
        {
            return analysis->candidateMemories[64].variantStates[static_cast<size_t> (k)];
        }

        std::unique_ptr<DecisionAnalysis> analysis;
        AnalysisFrames frames {};
    };
}

TEST (CandidateWatchTest, TwoSteadyEvaluationsRightAfterAGrowthVeto)
{
    // The longest distance from the growth at which a steady evaluation still counts, end
    // included: 1000 + 5292 = 6292 passes and 6293 does not.
    constexpr uint64_t reach = 5292;
    struct Step
    {
        uint64_t at;
        TrackCell cell;
        // False stands for a hop without a result: the watch is not told of it, so its count
        // carries on.
        bool evaluated;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        bool veto;
        int counter;
    };
    // A restless evaluation sets the count back to 0 but keeps the growth, so the next steady one
    // makes 1. Steady at 6164 is 5164 after the growth and counts; 6293 is past the reach and
    // brings the count back to 0.
    const std::vector<Case> cases {
        { "growth, then two steady", { { 1000, GrowthCell(), true }, { 1128, SteadyCell(), true }, { 1256, SteadyCell(), true } }, true, 2 },
        { "steady without a growth", { { 1000, SteadyCell(), true }, { 1128, SteadyCell(), true }, { 1256, SteadyCell(), true } }, false, 0 },
        { "an evaluation without a result between them",
          { { 1000, GrowthCell(), true }, { 1128, SteadyCell(), true }, { 1256, RestlessCell(), false }, { 1384, SteadyCell(), true } },
          true, 2 },
        { "a restless evaluation between them",
          { { 1000, GrowthCell(), true }, { 1128, SteadyCell(), true }, { 1256, RestlessCell(), true }, { 1384, SteadyCell(), true } },
          false, 1 },
        { "the second steady one past the reach", { { 1000, GrowthCell(), true }, { 6164, SteadyCell(), true }, { 6293, SteadyCell(), true } }, false, 0 },
        { "the second steady one at the reach", { { 1000, GrowthCell(), true }, { 6164, SteadyCell(), true }, { 6292, SteadyCell(), true } }, true, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VariantWatch watch;
        for (const auto& step : c.steps)
        {
            if (step.evaluated)
                watch.Observe (step.cell, step.at, reach);
        }
        EXPECT_EQ (watch.veto, c.veto);
        EXPECT_EQ (watch.counter, c.counter);
    }

    VariantWatch vetoed;
    vetoed.Observe (GrowthCell(), 100, reach);
    vetoed.Observe (SteadyCell(), 200, reach);
    vetoed.Observe (SteadyCell(), 300, reach);
    vetoed.Observe (RestlessCell(), 400, reach);
    EXPECT_TRUE (vetoed.veto) << "latched";
}

// The states that appear in these tests are 0 while nothing is decided, 1 once accepted, 2 once
// released and 3 once dropped; 3 holds until a new note takes the pitch.
TEST (AnalysisStepTest, AVetoedNoteWhoseKernelCheckFailsLeavesFrameThreeForGood)
{
    StateMachineRig rig;
    rig.Veto();
    EXPECT_TRUE (rig.Hop (128000, 3, GrowthCell()));
    EXPECT_TRUE (rig.Hop (128128, 3, SteadyCell()));
    EXPECT_EQ (rig.Variant (3).counter, 1);
    EXPECT_FALSE (rig.Hop (128256, 3, SteadyCell())) << "second steady hop: the kernel check of an unfitted model is 0";
    EXPECT_EQ (rig.Variant (3).state, 3);
    // Bit k of the marks stands for variant k, so variant 3 alone gives 8.
    EXPECT_EQ (rig.analysis->noteMarks[0].candidateBits, 1u << 3);
    EXPECT_EQ (rig.analysis->noteMarks[0].modelVerdict, 0);
    EXPECT_EQ (rig.frames[1].count, 0) << "variant 2 is not requested";
    EXPECT_EQ (rig.frames[1].header, 128256u);

    auto& candidate = rig.analysis->core.candidates[64];
    candidate.nearNeighbour = 60;
    candidate.neighbourCount = 1;
    EXPECT_FALSE (rig.Hop (128384, 3, RestlessCell())) << "a soft reset keeps state 3";
    EXPECT_FALSE (rig.Hop (130000, 0, RestlessCell())) << "so does a missed hop";

    // A new start position makes it another note, even with the same key and pitch, and so clears
    // state 3.
    candidate.startPosition = 129000;
    EXPECT_TRUE (rig.Hop (130128, 0, RestlessCell())) << "a new note at the pitch";
    EXPECT_EQ (rig.Variant (3).state, 0);
}

TEST (AnalysisStepTest, ANoteWhoseSourceRowDropsIsAcceptedAndReleased)
{
    for (const bool settledAgain : { false, true })
    {
        SCOPED_TRACE (settledAgain);
        StateMachineRig rig;
        rig.Veto();
        // The octave below (note 52) halves every 32 ms from 8000 on; the candidate's model is fitted at 8000.
        auto& core = rig.analysis->core;
        // The ring is filled to 12000 in advance, past the last hop at 11512. By hop 11256 the
        // tone has decayed for 3256 samples, 2.3 half-lives, from 0.4 to about 0.08.
        for (int n = 0; n < 12000; ++n)
        {
            const auto sample = static_cast<float> (0.4 * std::pow (0.5, std::max (0, n - 8000) / 1411.0)
                                                    * std::cos (2.0 * std::numbers::pi * kernel_checks::TrueNoteHz (52) * n / 44100));
            core.longSampleRingB.Append (&sample, 1);
        }
        // The fit is taken at 8000, where the decay starts, so the later check finds the source
        // lower than the model has it.
        core.candidates[64].kernelFit = FitNeighbourSources (core.harmonicKernels, core.noteGrid, 64, -1, -1, 8000,
                                                             core.longSampleRingB);
        ASSERT_EQ (core.candidates[64].kernelFit.rows[0].entries[0].harmonic, 1);

        EXPECT_TRUE (rig.Hop (11000, 3, GrowthCell()));
        EXPECT_TRUE (rig.Hop (11128, 3, SteadyCell()));
        // The second steady hop calls for the kernel check. With this fitted model it gives 1, so
        // the note is accepted and stays in the frame.
        EXPECT_TRUE (rig.Hop (11256, 3, SteadyCell()));
        EXPECT_EQ (rig.analysis->noteMarks[0].modelVerdict, 1);
        EXPECT_EQ (rig.analysis->noteMarks[0].acceptBits, 1u << 3);
        EXPECT_EQ (rig.Variant (3).state, 1);
        EXPECT_EQ (rig.Variant (3).counter, 2);
        // After acceptance the next hop decides: one more steady and settled hop drops the note,
        // while a restless one releases it and leaves it in the frame.
        if (settledAgain)
        {
            EXPECT_FALSE (rig.Hop (11384, 3, SteadyCell())) << "accepted, then steady and settled once more";
            EXPECT_EQ (rig.Variant (3).state, 3);
        }
        else
        {
            EXPECT_TRUE (rig.Hop (11384, 3, RestlessCell()));
            EXPECT_EQ (rig.analysis->noteMarks[0].releaseBits, 1u << 3);
            EXPECT_EQ (rig.Variant (3).state, 2) << "released while still active after the growth";
            EXPECT_FALSE (rig.Hop (11512, 3, SteadyCell())) << "a quiet return";
        }
    }
}

TEST (AnalysisStepTest, AGrowthKeepsTheNoteActiveFor41HopsAt44100And45At48000)
{
    // 41 hops are 5248 samples, about 119 ms at 44.1 kHz, and 45 hops are 5760 samples, 120 ms at
    // 48 kHz; one hop more passes 120 ms at both rates.
    for (const auto& [rate, hops] : { std::pair { 44100, 41 }, std::pair { 48000, 45 } })
    {
        for (const int last : { hops, hops + 1 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, second steady hop " << last);
            StateMachineRig rig (rate);
            rig.Veto();
            const uint64_t h0 = 64000;
            rig.Hop (h0, 3, GrowthCell());
            // Verdict 0 means no evaluation, so these restless cells do not disturb the growth.
            // The hops must still be run, because a gap would make it forgotten.
            for (int n = 1; n < last - 1; ++n)
                rig.Hop (h0 + 128 * static_cast<uint64_t> (n), 0, RestlessCell());
            rig.Hop (h0 + 128 * static_cast<uint64_t> (last - 1), 3, SteadyCell());
            // At 44.1 kHz, with last = 41, the second steady hop is in time, the check of the
            // unfitted model fails and the note goes. With 42 the growth has run out and the note
            // stays.
            const bool kept = rig.Hop (h0 + 128 * static_cast<uint64_t> (last), 3, SteadyCell());
            EXPECT_EQ (kept, last > hops);
        }
    }
}

TEST (AnalysisStepTest, ASkippedHopReturnsTheCountToZeroAndVariantTwoRunsWhenAskedFor)
{
    StateMachineRig rig (44100, -1);
    rig.Veto();
    rig.Hop (12800, 3, GrowthCell());
    rig.Hop (12928, 3, SteadyCell());
    EXPECT_EQ (rig.Variant (2).counter, 1);
    EXPECT_EQ (rig.Variant (3).counter, 1);
    // 13184 is 256 samples after 12928, so the hop at 13056 is missing and this steady hop has no
    // growth to follow.
    EXPECT_TRUE (rig.Hop (13184, 3, SteadyCell())) << "one hop missed: the growth is forgotten";
    EXPECT_EQ (rig.Variant (3).counter, 0);
    EXPECT_TRUE (Holds (rig.frames[1], 7));
    EXPECT_EQ (rig.analysis->candidateMemories[64].growthPosition, 0u);

    rig.Hop (13312, 3, GrowthCell());
    rig.Hop (13440, 3, SteadyCell());
    rig.Hop (13568, 3, SteadyCell());
    EXPECT_FALSE (Holds (rig.frames[1], 7)) << "variant 2 drops the note as well";
    EXPECT_EQ (rig.analysis->noteMarks[0].candidateBits, (1u << 2) | (1u << 3));
}

// A paired note over its earlier octave below, evaluated against its fitted partials while the ring holds its onset.
TEST (CandidateEvaluationTest, APairedNoteIsEvaluatedFromItsOnsetOn)
{
    constexpr int rate = 44100;
    auto analysis = std::make_unique<DecisionAnalysis> (rate, 3);
    const auto base = std::make_unique<agreement57::BaseAnalysis> (rate, 7, 2.5f);
    auto& core = analysis->core;
    const int upperStart = 12800;
    std::vector<float> hop (128);
    bool evaluated = false;
    uint64_t firstEvaluation = 0;
    for (int h = 0; h < 200; ++h)
    {
        for (int j = 0; j < 128; ++j)
        {
            const int n = 128 * h + j;
            double sample = 0.0;
            for (int k = 1; k <= 6; ++k)
            {
                sample += 0.3 / k * std::cos (2.0 * std::numbers::pi * k * kernel_checks::TrueNoteHz (52) * n / rate);
                if (n >= upperStart)
                    sample += 0.25 / k * std::cos (2.0 * std::numbers::pi * k * kernel_checks::TrueNoteHz (64) * (n - upperStart) / rate);
            }
            hop[static_cast<size_t> (j)] = static_cast<float> (sample);
        }
        // The three rings get the same samples in the same hop, so that their positions agree when
        // Analyse reads them.
        core.ringAnalysis.shortAnalysis.shortSampleRing.Append (hop.data(), 128);
        core.ringAnalysis.longSampleRingA.Append (hop.data(), 128);
        core.longSampleRingB.Append (hop.data(), 128);
        const uint64_t now = core.longSampleRingB.written;
        std::vector<std::pair<uint64_t, float>> notes { { 1, 52.0f } };
        // The upper note is first reported at 14080, the first multiple of 128 above 14000, which
        // is 1280 samples after it starts to sound.
        if (now > 14000)
            notes.push_back ({ 2, 64.1f });
        AnalysisFrames frames {};
        analysis->Analyse (FrameOf (now, notes), *base, frames);
        ASSERT_EQ (frames[0].header, now);
        if (notes.size() < 2)
            continue;
        const auto& candidate = core.candidates[64];
        ASSERT_EQ (core.evidenceCandidate[1], 64);
        EXPECT_EQ (candidate.neighbourCount, 0);
        // The onset is placed 1852 samples, about 42 ms at this rate, before the candidate's start
        // position.
        EXPECT_EQ (candidate.onsetPosition, candidate.startPosition - 1852);
        EXPECT_EQ (core.evidenceVerdict[0], 0) << "the octave below has no pairing";
        EXPECT_EQ (core.trackCells[0][5].usable, 0);
        if (core.evidenceVerdict[1] > 0)
        {
            if (! evaluated)
                firstEvaluation = now;
            evaluated = true;
            EXPECT_EQ (candidate.gridFit.position, candidate.onsetPosition);
            EXPECT_EQ (candidate.kernelFit.position, candidate.onsetPosition);
            EXPECT_GE (core.trackCells[1][5].usable, 2);
            EXPECT_GE (core.evidenceScore[1], 0.0f);
            EXPECT_LE (core.evidenceScore[1], 1.0f);
        }
        if (now - candidate.startPosition > 14112)
        {
            EXPECT_EQ (core.evidenceVerdict[1], 0) << "no longer evaluated 0.32 s after the block was taken";
        }
        // Frame 1 loses the upper note exactly when the watch has its veto; the count below shows
        // that the lower note is not lost with it.
        EXPECT_EQ (Holds (frames[0], 2), ! candidate.variantWatch[5].veto);
        EXPECT_EQ (frames[0].count + (candidate.variantWatch[5].veto ? 1 : 0), 2);
    }
    // Without this, the checks that depend on an evaluation could pass by not running at all.
    ASSERT_TRUE (evaluated);
    EXPECT_GE (firstEvaluation, core.candidates[64].onsetPosition + 3292) << "4.65 spans after the fit at the earliest";
}

TEST (AnalysisStepTest, NotesWithoutAMidiPitchPassUntrackedAndCountsAboveSixAreClamped)
{
    auto analysis = std::make_unique<DecisionAnalysis> (48000, 3);
    const auto base = std::make_unique<agreement57::BaseAnalysis> (48000, 7, 2.5f);
    // Of these pitches just 64 gives a usable MIDI number: 127.6 rounds to 128, one above the
    // highest. The list fills the six slots, and the count is then raised to 9.
    auto frame = FrameOf (128, { { 1, std::numeric_limits<float>::quiet_NaN() }, { 2, 200.0f }, { 3, -3.0f },
                                 { 4, std::numeric_limits<float>::infinity() }, { 5, 64.0f }, { 6, 127.6f } });
    frame.count = 9;
    for (int hop = 0; hop < 3; ++hop)
    {
        frame.header = 128 * static_cast<uint64_t> (hop + 1);
        analysis->core.longSampleRingB.Append (nullptr, 128);
        AnalysisFrames frames {};
        analysis->Analyse (frame, *base, frames);
        EXPECT_EQ (frames[0].count, 6);
        EXPECT_EQ (frames[2].count, 6);
        // Untracked notes keep their slot and key, so keys 1 to 6 stay in order.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (frames[2].notes[i].key, static_cast<uint64_t> (i + 1));
        EXPECT_EQ (analysis->core.evidenceCandidate[0], -1);
        EXPECT_EQ (analysis->core.evidenceCandidate[1], -1);
        EXPECT_EQ (analysis->core.evidenceCandidate[3], -1);
        EXPECT_EQ (analysis->core.evidenceCandidate[4], 64);
        EXPECT_EQ (analysis->core.evidenceCandidate[5], -1) << "128 is no MIDI pitch";
    }
}
