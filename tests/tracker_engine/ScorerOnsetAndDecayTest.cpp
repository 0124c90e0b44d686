/*
 * Runs the scorer's onset verification, note start and lowest-note decay steps one at a time on a
 * scorer whose state the tests set by hand. Rendered partials first fill the rings through
 * FeedScorerRings; scores, slots, stamps and held notes are then written straight into the scorer,
 * and one step is called and its effect on that state checked. The growth stamps link the first
 * two steps: verification writes them and StartNotes reads them to decide whether a new note's
 * onset counts as checked. The decay check gives a verdict per hop, which UpdateDecayHoldCounters
 * counts until the note is withdrawn.
 */
#include "tests/support/tracker_engine/ScorerRings.h"
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/scorer/CandidateOnsetVerification.h"
#include "tracker_engine/scorer/LowestNoteDecay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
    // Only the sample rate varies. The rest is given by position, so it must follow the field
    // order of GuitarTrackerConfig.
    GuitarTrackerConfig OnsetDecayConfig (double rate) { return { rate, 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 }; }

    float PitchOf (double frequency) { return static_cast<float> (69.0 + 12.0 * std::log2 (frequency / 440.0)); }
}

TEST (ScorerCandidateOnsetTest, StampsAWellScoredPitchWhoseFundamentalJustGrew)
{
    struct Case
    {
        const char* name;
        // Seconds before the end of the rendered audio. 1e9 lies far before its start, which makes
        // the partial steady throughout.
        double startedAgo;
        double amplitude;
        bool admitted;
        // A loud steady partial at 3 kHz that no note explains, or a held note an octave below.
        bool loudPartial, octaveBelowHeld;
        float score;
        bool stamped;
    };
    const Case cases[] {
        { "rising from silence over 20 ms", 0.02, 0.05, false, false, false, 0.6f, true },
        { "steady", 1e9, 0.05, false, false, false, 0.6f, false },
        { "admitted, at its measured pitch", 0.02, 0.05, true, false, false, 0.6f, true },
        { "a strong share of the window's energy", 0.02, 0.08, false, true, false, 0.6f, true },
        { "less than 2 % of the window's energy", 0.02, 0.012, false, true, false, 0.6f, false },
        { "an octave above a held note", 0.02, 0.05, false, false, true, 0.6f, false },
        { "scoring 0.5", 0.02, 0.05, false, false, false, 0.5f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (OnsetDecayConfig (44100.0), true);
        // 57.3 still belongs to slot 57. The stamp must carry this measured pitch when the note is
        // admitted, and the slot's own 57.0 when nothing was measured.
        const float pitch = c.admitted ? 57.3f : 57.0f;
        std::vector<RingPartial> partials { { PitchFrequency (pitch), c.amplitude, c.startedAgo } };
        // Energy goes with the square of the amplitude: as steady sines, 0.08 beside 0.3 holds
        // about 7 % of it and 0.012 about 0.2 %, on either side of the 2 % limit.
        if (c.loudPartial)
            partials.push_back ({ 3000.0, 0.3 });
        // The second harmonic of note 45 falls on the fundamental of 57, so growth there may
        // belong to the held note and must not be stamped.
        if (c.octaveBelowHeld)
        {
            partials.push_back ({ PitchFrequency (45.0), 0.05 });
            HoldScorerNote (*scorer, 45, 45.0f, 1, 0);
        }
        FeedScorerRings (*scorer, RenderRingPartials (partials, 0.3, 44100.0));
        scorer->pitchScores.admission[57] = c.score;
        scorer->pitchScores.admitted[57] = c.admitted;
        scorer->measuredPitch[57] = c.admitted ? pitch : 0.0f;
        // An old stamp as a marker: a case that is not stamped must leave the 5 in place, not
        // clear it.
        scorer->growthStamps.at[57] = 5;

        VerifyCandidateOnsets (*scorer);
        EXPECT_EQ (scorer->growthStamps.at[57], c.stamped ? scorer->sampleCount : 5u);
        if (c.stamped)
            EXPECT_FLOAT_EQ (scorer->growthStamps.pitch[57], pitch);
        // Verification changes no admission.
        EXPECT_EQ (scorer->pitchScores.admitted[57], c.admitted);
    }
}

TEST (ScorerCandidateOnsetTest, ANoteStartTakesARecentStampAtItsPitchAsItsVerifiedOnset)
{
    struct Case
    {
        const char* name;
        // Seconds before the note start; a negative value leaves the stamp as constructed.
        double stampAgo;
        float stampPitch;
        int32_t monoConflictHold;
        bool checked;
    };
    const Case cases[] {
        { "50 ms ago", 0.05, 64.2f, 0, true },
        { "90 ms ago", 0.09, 64.2f, 0, false },
        { "0.4 semitone away", 0.05, 64.4f, 0, false },
        { "under a monophonic conflict hold", 0.05, 64.2f, 1, false },
        { "never", -1.0, 64.0f, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (OnsetDecayConfig (44100.0), true);
        // One second in, so that taking 90 ms (3969 samples) off the unsigned count cannot wrap
        // below zero.
        const uint64_t now = 44100;
        scorer->sampleCount = now;
        auto& slot = scorer->slots[64];
        slot.presentHops = 4;
        slot.pitch = 64.0f;
        slot.monoConflictHold = c.monoConflictHold;
        // Leftovers of an earlier note. StartNotes must clear all three, or the new note would
        // begin with misses it did not earn.
        slot.admittedRun = 3;
        slot.recheckMisses = 2;
        slot.recheckFailed = true;
        scorer->pitchScores.admitted[64] = true;
        scorer->pitchScores.admission[64] = scorer->admittedScore[64] = 0.95f;
        if (c.stampAgo >= 0.0)
        {
            scorer->growthStamps.at[64] = now - static_cast<uint64_t> (c.stampAgo * 44100.0);
            scorer->growthStamps.pitch[64] = c.stampPitch;
        }
        scorer->StartNotes();
        // The note starts either way, with a clean re-check record.
        EXPECT_EQ (slot.noteKey, 1u);
        // The first case passes at 50 ms and 0.2 semitone; each later one breaks a single
        // condition or has no stamp, which costs the check but not the note.
        EXPECT_EQ (slot.onsetChecked, c.checked);
        EXPECT_EQ (slot.admittedRun, 0);
        EXPECT_EQ (slot.recheckMisses, 0);
        EXPECT_FALSE (slot.recheckFailed);
    }
}

TEST (ScorerLowestNoteDecayTest, AFundamentalThatCollapsedUnderItsHeldSlotGivesTheVerdict)
{
    // The lowest note at 55 (196 Hz) beside a held note whose partials it names; the lowest note's tone sounds
    // between startedAgo and endedAgo.
    struct Case
    {
        const char* name;
        // The verdict needs a tone that is gone now but was there both 24 and 48 ms back. An end
        // 20 ms ago meets this; an end 40 ms ago fails the nearer look, and a start 45 ms ago the
        // farther one.
        double startedAgo, endedAgo;
        std::vector<double> others;
        // Number of held notes as told to the check, the lowest one included.
        int32_t active;
        bool closeNeighbour;
        double movedAgo, firstSeenAgo;
        float score;
        bool corrupt;
        bool verdict;
    };
    const double f = PitchFrequency (55.0);
    const double octave = 2.0 * f;
    // The first case gives the verdict. Those after it change one condition at a time, so a wrong
    // answer points at the rule that broke.
    const Case cases[] {
        { "collapsed 20 ms ago", 1e9, 0.02, { octave }, 2, false, 1.0, 1.0, 0.5f, false, true },
        { "still sounding", 1e9, 0.0, { octave }, 2, false, 1.0, 1.0, 0.5f, false, false },
        { "gone 40 ms ago: nothing 24 ms back", 1e9, 0.04, { octave }, 2, false, 1.0, 1.0, 0.5f, false, false },
        { "started 45 ms ago: nothing 48 ms back", 0.045, 0.02, { octave }, 2, false, 1.0, 1.0, 0.5f, false, false },
        { "the only held note", 1e9, 0.02, { octave }, 1, false, 1.0, 1.0, 0.5f, false, false },
        { "a close neighbour", 1e9, 0.02, { octave }, 2, true, 1.0, 1.0, 0.5f, false, false },
        { "moved 70 ms ago", 1e9, 0.02, { octave }, 2, false, 0.07, 1.0, 0.5f, false, false },
        { "first seen 80 ms ago", 1e9, 0.02, { octave }, 2, false, 1.0, 0.079, 0.5f, false, false },
        { "scoring 0.93", 1e9, 0.02, { octave }, 2, false, 1.0, 1.0, 0.93f, false, false },
        { "an interferer 30 Hz above", 1e9, 0.02, { f + 30.0 }, 2, false, 1.0, 1.0, 0.5f, false, false },
        // Listed and fitted jointly, but 40 Hz is still too close for a 12-ms window to tell apart; 60 Hz is not.
        { "an interferer 40 Hz above", 1e9, 0.02, { f + 40.0 }, 2, false, 1.0, 1.0, 0.5f, false, false },
        { "an interferer 60 Hz above", 1e9, 0.02, { f + 60.0 }, 2, false, 1.0, 1.0, 0.5f, false, true },
        { "three partials above", 1e9, 0.02, { f + 50.0, f + 90.0, f + 130.0 }, 4, false, 1.0, 1.0, 0.5f, false, false },
        { "a non-finite sample", 1e9, 0.02, { octave }, 2, false, 1.0, 1.0, 0.5f, true, false },
    };
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << ": " << c.name);
            const auto scorer = std::make_unique<LearnedAdmissionScorer> (OnsetDecayConfig (rate), true);
            std::vector<RingPartial> partials { { f, 0.1, c.startedAgo, c.endedAgo } };
            for (const double other : c.others)
                partials.push_back ({ other, 0.1 });
            FeedScorerRings (*scorer, RenderRingPartials (partials, 0.3, rate));
            const uint64_t now = scorer->sampleCount;
            // Times before sample 0 wrap in the unsigned subtraction. The difference between now
            // and such a time is still the intended number of samples, so these values are good
            // for differences, not for ordering.
            const auto ago = [&] (double seconds) { return now - static_cast<uint64_t> (seconds * rate); };
            HoldScorerNote (*scorer, 55, 55.0f, 1, ago (c.firstSeenAgo));
            scorer->slots[55].pitchMovedAt = ago (c.movedAgo);
            scorer->slots[55].hasCloseNeighbour = c.closeNeighbour;
            uint64_t key = 2;
            for (const double other : c.others)
            {
                const float pitch = PitchOf (other);
                // The slot is the nearest whole pitch while the exact pitch is kept beside it: 256
                // Hz is pitch 59.6 and goes to slot 60. Keys count on from 2 because the lowest
                // note holds 1.
                HoldScorerNote (*scorer, static_cast<int32_t> (std::lround (pitch)), pitch, key++, 0);
            }
            scorer->pitchScores.admission[55] = c.score;
            // Adding 8000 modulo 8192 steps 192 places back from the write position, about 4 ms of
            // audio. One infinite sample there must deny the verdict.
            if (c.corrupt)
                scorer->captureRing[static_cast<size_t> ((scorer->captureWrite + 8000) % 8192)] = std::numeric_limits<float>::infinity();
            EXPECT_EQ (CheckLowestNoteDecay (*scorer, c.active, 55), c.verdict);
        }
}

TEST (ScorerLowestNoteDecayTest, AVerdictHeldForMoreThan20MsWithdrawsTheNoteAndMarksItForFastRelease)
{
    // The limit is 20 ms in hops of 128 samples, rounded up: 882 / 128 = 6.9 gives 7 and 960 / 128
    // = 7.5 gives 8.
    for (const auto& [rate, limit] : { std::pair { 44100.0, 7 }, std::pair { 48000.0, 8 } })
    {
        SCOPED_TRACE (rate);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (OnsetDecayConfig (rate), true);
        std::vector<bool> withdrawn;
        for (int32_t hop = 1; hop <= limit + 2; ++hop)
        {
            // Both flags are set afresh before the update, so what is recorded is the doing of
            // this hop and not left from the one before.
            scorer->pitchScores.admitted[55] = true;
            scorer->fastRelease[55] = false;
            UpdateDecayHoldCounters (*scorer, true, 55);
            withdrawn.push_back (! scorer->pitchScores.admitted[55]);
            EXPECT_EQ (scorer->fastRelease[55], withdrawn.back());
        }
        std::vector<bool> expected (static_cast<size_t> (limit + 2), false);
        // At 44100 Hz the first seven hops keep the note and hops 8 and 9 withdraw it.
        expected[static_cast<size_t> (limit)] = expected[static_cast<size_t> (limit + 1)] = true;
        EXPECT_EQ (withdrawn, expected);
        // One hop more than this was counted, so the counter stops at limit + 1 instead of growing
        // on.
        EXPECT_EQ (scorer->decayHoldCount[55], limit + 1);

        // Another pitch lowest, or no verdict, starts the count again.
        scorer->decayHoldCount[60] = 3;
        UpdateDecayHoldCounters (*scorer, true, 60);
        EXPECT_EQ (scorer->decayHoldCount[55], 0);
        EXPECT_EQ (scorer->decayHoldCount[60], 4);
        // With a single active note the decay check gives no verdict, and that clears the count.
        UpdateDecayHoldCounters (*scorer, CheckLowestNoteDecay (*scorer, 1, 60), 60);
        EXPECT_EQ (scorer->decayHoldCount[60], 0);
    }
}

TEST (ScorerLowestNoteDecayTest, OnlyAGuidedPassKeepsTheCounters)
{
    for (const bool guided : { true, false })
    {
        SCOPED_TRACE (guided);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (OnsetDecayConfig (44100.0), guided);
        // A count no pass has produced. The guided pass updates the counters and, without a
        // verdict for 55, clears it; the unguided pass must leave the 3 untouched.
        scorer->decayHoldCount[55] = 3;
        const auto loud = RenderRingPartials ({ { 300.0, 0.1 } }, 0.1, 44100.0);
        scorer->Process (loud.data(), loud.size(), nullptr, nullptr);
        EXPECT_EQ (scorer->decayHoldCount[55], guided ? 0 : 3);
    }
}
