/*
 * Pins down the values a decision state starts with and proves that Reset brings a used state back
 * to them. One helper compares two tracks, one checks a whole state against the constructed
 * values, and one writes over tracks, rings and caches; the main reset test runs construct,
 * disturb, Reset and check in that order at 44100 and 48000 Hz. The harmonic kernel cache is not
 * restored by clearing: Reset moves a generation counter on, so old entries stay in memory but
 * count as stale. The last test drives that counter to its wrap, where the entries do have to be
 * cleared.
 */
#include "tracker_engine/decision/DecisionState.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace
{
    using decision73::DecisionState;

    // The records a hop rewrites, compared as written values; padding is left out by comparing field groups.
    testing::AssertionResult SameTrack (const decision73::DecisionTrack& a, const decision73::DecisionTrack& b)
    {
        // Arrays such as the sustain cache are represented by one element (slot 23 there), while
        // the scalars are compared one by one. A field added to DecisionTrack takes part only once
        // it is added to this expression.
        const bool same = a.key == b.key && a.fitPosition == b.fitPosition && a.analysisStart == b.analysisStart
                          && a.claimPosition == b.claimPosition && a.pitch == b.pitch && a.nearNeighbour == b.nearNeighbour
                          && a.farNeighbour == b.farNeighbour && a.abandoned == b.abandoned
                          && a.sourceModel.rows[0].note == b.sourceModel.rows[0].note
                          && a.onsetProfile.position == b.onsetProfile.position
                          && a.references[1].partials[5].usable == b.references[1].partials[5].usable
                          && a.projectionCache[18].note == b.projectionCache[18].note
                          && a.sustainCache[23].note == b.sustainCache[23].note
                          && a.sustainCache[23].centsIndex == b.sustainCache[23].centsIndex
                          && a.acceptance.partials[5].phasor == b.acceptance.partials[5].phasor
                          && a.acceptance.steps == b.acceptance.steps && a.suppressed[4].latched == b.suppressed[4].latched
                          && a.tailModel.levelFloor == b.tailModel.levelFloor;
        return same ? testing::AssertionSuccess() : testing::AssertionFailure() << "tracks differ";
    }

    // The cache generation and evidenceCandidate are not looked at here, because Reset leaves them
    // different from a new state; the tests check those two themselves. That is what lets one
    // helper serve both after construction and after Reset.
    void ExpectConstructedRecords (const DecisionState& state)
    {
        for (const auto& track : state.tracks)
        {
            // Key 0 marks a free track, so a sounding note needs a nonzero key. Pitch and
            // neighbours use -1 instead, since 0 is itself a note number.
            EXPECT_EQ (track.key, 0u) << "free";
            EXPECT_EQ (track.pitch, -1);
            EXPECT_EQ (track.nearNeighbour, -1);
            EXPECT_EQ (track.farNeighbour, -1);
            for (const auto& latch : track.suppressed)
                EXPECT_FALSE (latch.latched);
            for (const auto& reference : track.references)
            {
                EXPECT_EQ (reference.neighbourA, -1);
                EXPECT_EQ (reference.neighbourB, -1);
                for (const auto& partial : reference.partials)
                    EXPECT_TRUE (partial.usable);
            }
            for (const auto& lane : track.sustainCache)
            {
                EXPECT_EQ (lane.note, -1);
                // The index for -300 cents is -4 in FollowUpTest, so -9 lies well below it and an
                // empty lane does not pass for one computed at a low tuning.
                EXPECT_EQ (lane.centsIndex, -9);
            }
            // 1 + 0i has unit length and zero angle, so the first multiplication by it changes
            // nothing; a zero start would wipe out the product.
            for (const auto& band : track.acceptance.partials)
                EXPECT_EQ (band.phasor, std::complex<float> (1.0f, 0.0f));
            for (float floor : track.tailModel.levelFloor)
                EXPECT_EQ (floor, 0.0002f);
            for (const auto& row : track.sourceModel.rows)
                EXPECT_EQ (row.note, -1) << "no model";
            EXPECT_EQ (track.tailModel.modelPosition, 0u) << "no tail model";
        }
        for (const auto& record : state.noteDecisions)
        {
            EXPECT_EQ (record.analysisStart, 0u);
            EXPECT_EQ (record.nearNeighbour, -1);
            EXPECT_EQ (record.farNeighbour, -1);
        }
        for (const auto& memory : state.analysis.candidateMemories)
        {
            // A neighbour count of -1 cannot come from counting, so an unused memory stays
            // distinct from one that found zero neighbours.
            EXPECT_EQ (memory.key, 0u);
            EXPECT_EQ (memory.neighbourCount, -1);
        }
        for (const auto& mark : state.analysis.noteMarks)
            EXPECT_EQ (mark.modelVerdict, -1);

        const auto& core = state.analysis.core;
        for (const auto& candidate : core.candidates)
        {
            EXPECT_EQ (candidate.key, 0u);
            EXPECT_EQ (candidate.pitch, -1);
            EXPECT_EQ (candidate.gridFit.position, 0u);
        }
        // Both analyses' per-slot histories read (0, 0, 1.0, 2.0, 2.0, 0).
        const auto expectHistory = [] (const decision73::TrackCell& cell) {
            // Projection, residual and absProjection start away from zero, so a reset that merely
            // zero-filled the cells would fail here.
            EXPECT_EQ (cell.usable, 0);
            EXPECT_EQ (cell.projection, 1.0f);
            EXPECT_EQ (cell.residual, 2.0f);
            EXPECT_EQ (cell.absProjection, 2.0f);
            EXPECT_EQ (cell.peak, 0.0f);
        };
        for (const auto& cells : core.trackCells)
            for (const auto& cell : cells)
                expectHistory (cell);
        for (const auto& cells : core.ringAnalysis.trackCells)
            for (const auto& cell : cells)
                expectHistory (cell);
        for (const auto& track : core.ringAnalysis.ringTracks)
            EXPECT_EQ (track.pitch, -1);
        for (const auto& block : core.ringAnalysis.shortAnalysis.blocks)
            EXPECT_EQ (block.key, 0u);
        // Just the write counters are checked at this point; the reset test reads sample slots as
        // well, because a counter of 0 says nothing about what the slots still hold.
        EXPECT_EQ (core.longSampleRingB.written, 0u);
        EXPECT_EQ (core.ringAnalysis.longSampleRingA.written, 0u);
        EXPECT_EQ (core.ringAnalysis.shortAnalysis.shortSampleRing.written, 0u);
    }

    // Writes something into every per-hop record, ring and kernel cache, as hops would.
    void Disturb (DecisionState& state)
    {
        auto& core = state.analysis.core;
        for (auto& track : state.tracks)
        {
            track.key = 77;
            track.pitch = 60;
            track.suppressed[4] = { 1000, 900, true };
            // Position 384 belongs in slot 3, as sustain slots are chosen by position / 128 modulo
            // 24 and 384 / 128 = 3.
            track.sustainCache[3] = { 384, 60, 2, {} };
            track.acceptance.partials[2].phasor = { 0.0f, 1.0f };
            track.tailModel.levelFloor[1] = 0.5f;
            track.references[0].partials[0].usable = false;
            track.sourceModel.rows[2].note = 64;
        }
        state.noteDecisions[2].nearNeighbour = 52;
        state.analysis.candidateMemories[64].key = 5;
        state.analysis.noteMarks[1].modelVerdict = 1;
        core.candidates[64].key = 5;
        core.candidates[64].pitch = 64;
        core.trackCells[3][7].projection = 0.25f;
        core.ringAnalysis.trackCells[5][18].residual = 0.5f;
        core.ringAnalysis.ringTracks[1].pitch = 40;
        core.ringAnalysis.shortAnalysis.blocks[0].key = 9;
        // Unlike the other records written here, these indices are expected to survive Reset.
        core.evidenceCandidate = { 64, 1, 2, 3, 4, 127 };
        // A null input appends zeros and moves the counter to 5, so slot 3, overwritten on the
        // next line, lies inside the written part of the ring.
        core.longSampleRingB.Append (nullptr, 5);
        core.longSampleRingB.samples[3] = 0.5f;
        core.ringAnalysis.longSampleRingA.samples[3] = 0.5f;
        core.ringAnalysis.longSampleRingA.written = 5;
        core.ringAnalysis.shortAnalysis.shortSampleRing.samples[3] = 0.5f;
        core.ringAnalysis.shortAnalysis.shortSampleRing.written = 5;
        // The entry carries the current generation, which makes it a live cache entry; Reset must
        // make it stale without touching it.
        core.harmonicKernels.notes[60][1].cache[4] = { 16, core.harmonicKernels.cacheGeneration, { 1.0f, 2.0f } };
    }
}

TEST (DecisionStateTest, RateValuesAndTheAnalysisFrame)
{
    EXPECT_EQ (DecisionState::SpanSamples (44100), 708);
    // Scaling 708 by 48000 / 44100 gives about 770.6, not 772, so the span has to be worked out
    // from each rate and not from the other rate's result.
    EXPECT_EQ (DecisionState::SpanSamples (48000), 772);

    struct Case
    {
        int requested;
        int analysisKeeps;
    };
    // The analysis limits the requested frame on both sides: 8 comes down to 3, anything negative
    // becomes -1 (-7 here), and 2 and 3 pass through. DecisionState itself keeps the 8, as the
    // next test shows.
    for (const Case c : { Case { 8, 3 }, Case { -1, -1 }, Case { -7, -1 }, Case { 2, 2 }, Case { 3, 3 } })
    {
        const decision73::DecisionAnalysis analysis (44100, c.requested);
        EXPECT_EQ (analysis.requestedFrame, c.analysisKeeps) << "requested " << c.requested;
        EXPECT_EQ (analysis.core.mode, 5);
    }
}

TEST (DecisionStateTest, ConstructedStateAtBothRates)
{
    for (int rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        const auto state = std::make_unique<DecisionState> (rate, 8);
        EXPECT_EQ (state->sampleRate, rate);
        EXPECT_EQ (state->requestedFrame, 8);
        EXPECT_EQ (state->spanSamples, rate == 44100 ? 708 : 772);
        EXPECT_EQ (state->analysis.requestedFrame, 3);
        // The count starts at 1 because emptied entries carry generation 0, so an entry that was
        // never filled cannot match.
        EXPECT_EQ (state->analysis.core.harmonicKernels.cacheGeneration, 1);
        ExpectConstructedRecords (*state);
    }
}

TEST (DecisionStateTest, AReleasedTrackEqualsAConstructedOne)
{
    const auto state = std::make_unique<DecisionState> (44100, 8);
    Disturb (*state);
    // Releasing a track is plain assignment of a new DecisionTrack, so the default member values
    // alone must describe a free track.
    state->tracks[2] = decision73::DecisionTrack {};
    const decision73::DecisionTrack constructed;
    EXPECT_TRUE (SameTrack (state->tracks[2], constructed));
    // Track 1 is still disturbed; this guards against a SameTrack that would accept everything.
    EXPECT_FALSE (SameTrack (state->tracks[1], constructed));
}

TEST (DecisionStateTest, ResetRestoresEveryPerHopRecordAndKeepsTheTables)
{
    for (int rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        const auto state = std::make_unique<DecisionState> (rate, 8);
        const auto fresh = std::make_unique<DecisionState> (rate, 8);
        auto& core = state->analysis.core;
        // Declared without a reference, so this holds the kernel as it was before the disturbance
        // and the comparison below is not one object against itself.
        const auto kernelTap = core.harmonicKernels.notes[69][1].kernel;
        Disturb (*state);
        state->Reset();

        ExpectConstructedRecords (*state);
        for (size_t t = 0; t < state->tracks.size(); ++t)
            EXPECT_TRUE (SameTrack (state->tracks[t], fresh->tracks[t])) << "track " << t;
        EXPECT_EQ (core.longSampleRingB.samples[3], 0.0f);
        EXPECT_EQ (core.ringAnalysis.longSampleRingA.samples[3], 0.0f);
        EXPECT_EQ (core.ringAnalysis.shortAnalysis.shortSampleRing.samples[3], 0.0f);
        EXPECT_EQ (state->spanSamples, rate == 44100 ? 708 : 772);

        // The one difference from a fresh state: the cached kernel values went stale instead of being cleared.
        EXPECT_EQ (core.harmonicKernels.cacheGeneration, 2);
        // The entry was written under generation 1 and the counter is now 2, so it no longer
        // matches although its value is still there.
        EXPECT_EQ (core.harmonicKernels.notes[60][1].cache[4].generation, 1);
        EXPECT_EQ (core.harmonicKernels.notes[60][1].cache[4].value, std::complex<float> (1.0f, 2.0f));
        EXPECT_EQ (core.harmonicKernels.notes[69][1].kernel, kernelTap);

        // Each evidence note keeps naming the candidate record it named; that record is restored.
        const std::array<int32_t, 6> named { 64, 1, 2, 3, 4, 127 };
        EXPECT_EQ (core.evidenceCandidate, named);
        EXPECT_EQ (core.candidates[64].key, 0u);

        state->Reset();
        EXPECT_EQ (core.harmonicKernels.cacheGeneration, 3) << "a second reset only counts on";
        ExpectConstructedRecords (*state);
    }
}

TEST (DecisionStateTest, ResetRightAfterConstructionDiffersOnlyInTheGeneration)
{
    const auto state = std::make_unique<DecisionState> (48000, 8);
    state->Reset();
    ExpectConstructedRecords (*state);
    EXPECT_EQ (state->analysis.core.harmonicKernels.cacheGeneration, 2);
    // Nothing was written to evidenceCandidate before this Reset, so the kept indices are the
    // constructed zeros.
    const std::array<int32_t, 6> zeros {};
    EXPECT_EQ (state->analysis.core.evidenceCandidate, zeros);
}

TEST (DecisionStateTest, TheGenerationWrapsToOneAndEmptiesEveryCache)
{
    const auto state = std::make_unique<DecisionState> (44100, 8);
    auto& bank = state->analysis.core.harmonicKernels;
    // Generations 7 and 9 are planted as leftovers; they must outlive an ordinary Reset and vanish
    // at the wrap.
    bank.notes[78][10].cache[58] = { 4, 7, { 1.0f, 1.0f } };
    bank.notes[0][0].cache[0] = { 8, 9, { 1.0f, 1.0f } };
    const auto kernel = bank.notes[69][1].kernel;

    // The step from the largest int32 to the smallest must be counted in a way that wraps, because
    // plain signed overflow is undefined in C++. The planted entry surviving shows that this step
    // is not yet the wrap that clears.
    bank.cacheGeneration = std::numeric_limits<int32_t>::max();
    state->Reset();
    EXPECT_EQ (bank.cacheGeneration, std::numeric_limits<int32_t>::min()) << "counts on through the sign bit";
    EXPECT_EQ (bank.notes[78][10].cache[58].generation, 7);

    // One more step would give 0, the mark of an empty entry, so the counter skips to 1. The
    // caches must be cleared at the same moment: otherwise the entry from generation 7 would look
    // current again six resets later.
    bank.cacheGeneration = -1; // all 32 bits set
    state->Reset();
    EXPECT_EQ (bank.cacheGeneration, 1);
    for (const auto& note : bank.notes)
        for (const auto& slot : note)
            for (const auto& entry : slot.cache)
                ASSERT_TRUE (entry.position == 0 && entry.generation == 0 && entry.value == std::complex<float>());
    // Rules out that the comparison below passes because both kernels are empty.
    EXPECT_FALSE (kernel.empty());
    EXPECT_EQ (bank.notes[69][1].kernel, kernel);
}
