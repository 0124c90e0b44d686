/*
 * Tests the checks that keep a held note alive when the networks or the level gate would lose it.
 * Each test renders tones into a scorer's rings, places held notes in its slots and then adjusts
 * single fields so that one condition decides the outcome. PreCheckHeldNotes marks the held notes
 * and says whether one of them forces the analysis; RecheckHeldNotes then readmits notes or counts
 * their failures, so tests that use both call them in that order. The last test leaves both to
 * Process and counts the hops for which the note is still reported.
 */
#include "tests/support/tracker_engine/ScorerRings.h"
#include "tests/support/tracker_engine/ScorerTestWeights.h"
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/scorer/HeldNoteChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    // The values are positional and must follow the field order of GuitarTrackerConfig. 128 is
    // also the hop that the last test passes to Process.
    GuitarTrackerConfig HeldCheckConfig (double rate) { return { rate, 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 }; }

    std::unique_ptr<LearnedAdmissionScorer> GuidedScorer (const ScorerWeights& weights = CompiledScorerWeights())
    {
        auto scorer = std::make_unique<LearnedAdmissionScorer> (HeldCheckConfig (44100.0), true, weights);
        // A failed expectation marks the test as failed but does not stop it, so the scorer is
        // still returned.
        EXPECT_TRUE (scorer->LearnedPathEnabled());
        return scorer;
    }

    // A sine at the frequency of a fractional MIDI pitch whose RMS is rms at the end.
    RingPartial SineAt (float pitch, double rms, double growth = 1.0)
    {
        // A sine's amplitude is its RMS times sqrt (2): an RMS of 0.01 needs 0.0141.
        return { PitchFrequency (pitch), rms * std::sqrt (2.0), 1e9, 0.0, growth };
    }
}

TEST (ScorerHeldNoteChecksTest, ASteadySoftHeldNoteForcesTheAnalysisOnlyJustUnderTheGate)
{
    struct Case
    {
        const char* name;
        // Hop RMS as a share of the level floor, 0 for the signal's own.
        float hopRms;
        double ageSeconds;
        bool onsetChecked;
        int32_t lockout;
        bool overtoneOfMono;
        bool forced;
    };
    // The first case meets each condition and the others break one each. The level has to lie
    // between two limits: a tenth of the floor passes, a quarter is too loud and 3 % too soft.
    const Case cases[] {
        { "a tenth of the floor", 0.0f, 0.3, true, 0, false, true },
        { "at a quarter of the floor", 0.25f, 0.3, true, 0, false, false },
        { "at 3 % of the floor", 0.03f, 0.3, true, 0, false, false },
        { "younger than 100 ms", 0.0f, 0.09, true, 0, false, false },
        { "onset never verified", 0.0f, 0.3, false, 0, false, false },
        { "locked out", 0.0f, 0.3, true, 2, false, false },
        { "an octave above the monophonic note", 0.0f, 0.3, true, 0, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scorer = GuidedScorer();
        FeedScorerRings (*scorer, RenderRingPartials ({ SineAt (52.0f, 0.1 * scorer->levelFloor) }, 0.4, 44100.0));
        const uint64_t now = scorer->sampleCount;
        // The age becomes a start sample: 0.3 s is 13230 samples, and 0.09 s is 3969, short of the
        // 4410 in 100 ms. The subtraction is unsigned, so the age must stay within the 0.4 s fed
        // before.
        HoldScorerNote (*scorer, 52, 52.0f, 1, now - static_cast<uint64_t> (c.ageSeconds * 44100.0));
        // Set after HoldScorerNote so that nothing it stores can replace the values of the case.
        scorer->slots[52].onsetChecked = c.onsetChecked;
        scorer->reentryLockout[52] = c.lockout;
        if (c.overtoneOfMono)
        {
            // A monophonic reading stamped with the current time and about 12 semitones below the
            // held note, which makes 52 a possible overtone of it.
            scorer->monoTime = now;
            scorer->monoVoiced = true;
            scorer->monoClarity = 0.98f;
            scorer->monoHarmonicity = 0.2f;
            scorer->monoPitch = 40.05f;
        }
        // Overriding hopRms tests the level limits while the tone in the rings stays the same.
        // Without an override, the tone's own level has to be confirmed near a tenth of the floor
        // first.
        if (c.hopRms > 0.0f)
            scorer->hopRms = c.hopRms * scorer->levelFloor;
        else
            ASSERT_NEAR (scorer->hopRms, 0.1f * scorer->levelFloor, 0.01f * scorer->levelFloor);

        EXPECT_EQ (PreCheckHeldNotes (*scorer), c.forced);
        EXPECT_EQ (scorer->heldNoteMarks.steadyHeld[52], c.forced);
        EXPECT_EQ (scorer->heldNoteMarks.overtoneOfMono[52], c.overtoneOfMono);
        // The note may still be checked in each case, so a refusal to force the analysis does not
        // rule out a later re-check.
        EXPECT_TRUE (scorer->heldNoteMarks.allowCheck[52]);
    }
}

TEST (ScorerHeldNoteChecksTest, CrowdedOrDyingHeldNotesCannotForceTheAnalysis)
{
    // Two held notes 0.8 semitone apart: each has the other within a semitone, and neither is measured.
    {
        const auto scorer = GuidedScorer();
        // Two tones at 0.07 add up to about 0.1 of the floor, the level that passes in the test
        // above, so the refusal comes from the crowding.
        const double rms = 0.07 * scorer->levelFloor;
        FeedScorerRings (*scorer, RenderRingPartials ({ SineAt (52.0f, rms), SineAt (52.8f, rms) }, 0.4, 44100.0));
        HoldScorerNote (*scorer, 52, 52.0f, 1, 0);
        HoldScorerNote (*scorer, 53, 52.8f, 2, 0);
        EXPECT_FALSE (PreCheckHeldNotes (*scorer));
        EXPECT_FALSE (scorer->heldNoteMarks.steadyHeld[52]);
        EXPECT_FALSE (scorer->heldNoteMarks.steadyHeld[53]);
    }

    // A single note whose hop keeps less than 36 % of the energy one period earlier is dying, even when its
    // fundamental alone is steady: here a partial at 2 kHz stopped 3 ms ago.
    for (const bool dying : { false, true })
    {
        SCOPED_TRACE (dying);
        const auto scorer = GuidedScorer();
        std::vector<RingPartial> partials { SineAt (52.0f, 0.085 * scorer->levelFloor) };
        // 3 ms is 132 samples, so the newest 128-sample hop holds only the fundamental, while a
        // period earlier, 268 samples, the partial still sounded. Energies relative to the floor
        // are 0.085^2 = 0.0072 now and 0.0072 + 0.045 before, a share of about 14 %.
        if (dying)
            partials.push_back ({ 2000.0, 0.3 * scorer->levelFloor, 1e9, 0.003 });
        FeedScorerRings (*scorer, RenderRingPartials (partials, 0.4, 44100.0));
        HoldScorerNote (*scorer, 52, 52.0f, 1, 0);
        // Keeps the hop inside the level limits in both runs, so that only the lost energy can
        // decide.
        ASSERT_GT (scorer->hopRms, 0.03f * scorer->levelFloor);
        ASSERT_LT (scorer->hopRms, 0.25f * scorer->levelFloor);
        EXPECT_EQ (PreCheckHeldNotes (*scorer), ! dying);
        // Unlike the refusals in the test above, dying also takes away the permission to be
        // checked.
        EXPECT_EQ (scorer->heldNoteMarks.allowCheck[52], ! dying);
    }
}

TEST (ScorerHeldNoteChecksTest, TheFundamentalMayNeitherGrowNorFadeByMoreThanAboutAnEighth)
{
    // Growth per 24 ms of a loud tone, measured over the fits' windows against a floor of about 1 % of the
    // amplitude: 1.183 reads as 1.18 and 1.172 as 1.17.
    struct Case
    {
        double growth;
        bool forced;
    };
    // The limit for growth lies between 1.172 and 1.183, and the one for fading between 0.88 and
    // 0.8.
    for (const auto& c : { Case { 1.183, false }, Case { 1.172, true }, Case { 1.0, true }, Case { 0.88, true },
                           Case { 0.8, false } })
    {
        SCOPED_TRACE (c.growth);
        const auto scorer = GuidedScorer();
        FeedScorerRings (*scorer, RenderRingPartials ({ SineAt (52.0f, 0.01, c.growth) }, 0.4, 44100.0));
        HoldScorerNote (*scorer, 52, 52.0f, 1, 0);
        // The tone itself is loud, so the hop level is set to a value that passes and leaves the
        // growth to decide.
        scorer->hopRms = 0.1f * scorer->levelFloor;
        EXPECT_EQ (PreCheckHeldNotes (*scorer), c.forced);
    }
}

TEST (ScorerHeldNoteChecksTest, ARecheckReadmitsASettledSteadyNoteTheNetworksMissed)
{
    struct Case
    {
        const char* name;
        double ageSeconds;
        bool fastRelease;
        int32_t lockout;
        bool overtoneOfMono;
        double growth;
        bool readmitted, checked;
    };
    // checked separates notes that are measured and fail from notes left out beforehand: only the
    // fading one is measured and refused.
    const Case cases[] {
        { "settled and steady", 0.3, false, 0, false, 1.0, true, true },
        { "younger than 100 ms", 0.09, false, 0, false, 1.0, false, false },
        { "marked for fast release", 0.3, true, 0, false, 1.0, false, false },
        { "locked out", 0.3, false, 1, false, 1.0, false, false },
        { "an octave above the monophonic note", 0.3, false, 0, true, 1.0, false, false },
        { "fading to 0.8 in 24 ms", 0.3, false, 0, false, 0.8, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scorer = GuidedScorer();
        FeedScorerRings (*scorer, RenderRingPartials ({ SineAt (52.0f, 0.01, c.growth) }, 0.4, 44100.0));
        const uint64_t now = scorer->sampleCount;
        HoldScorerNote (*scorer, 52, 52.0f, 1, now - static_cast<uint64_t> (c.ageSeconds * 44100.0));
        scorer->slots[52].level = 0.3f;
        scorer->fastRelease[52] = c.fastRelease;
        scorer->reentryLockout[52] = c.lockout;
        if (c.overtoneOfMono)
        {
            scorer->monoTime = now;
            scorer->monoVoiced = true;
            scorer->monoClarity = 0.99f;
            scorer->monoHarmonicity = 0.2f;
            // Pitch 33 is 55 Hz, and three times that, 165 Hz, falls on pitch 52 at 164.8 Hz, so
            // overtones beyond the octave count too.
            scorer->monoPitch = 33.0f;
        }
        // Has to come before the re-check, as it fills heldNoteMarks for this hop.
        PreCheckHeldNotes (*scorer);
        EXPECT_EQ (scorer->heldNoteMarks.overtoneOfMono[52], c.overtoneOfMono);

        RecheckHeldNotes (*scorer);
        // A reference, so the checks after the second call see the updated slot.
        const auto& slot = scorer->slots[52];
        EXPECT_EQ (scorer->pitchScores.admitted[52], c.readmitted);
        // A note that was left out must not collect a miss, or a lockout or a young age would
        // count towards the latch.
        EXPECT_EQ (slot.recheckMisses, c.checked && ! c.readmitted ? 1 : 0);
        EXPECT_FALSE (slot.recheckFailed);
        if (c.readmitted)
        {
            // Readmission stamps the current sample, takes the pitch from the measurement and
            // carries the slot's level of 0.3 over as the harmonic level.
            EXPECT_EQ (slot.reconfirmedAt, now);
            EXPECT_FLOAT_EQ (scorer->measuredPitch[52], 52.0f);
            EXPECT_FLOAT_EQ (scorer->harmonicLevel[52], 0.3f);
        }
        // A second failure in a row latches the note out of re-checks.
        RecheckHeldNotes (*scorer);
        EXPECT_EQ (slot.recheckFailed, c.checked && ! c.readmitted);
    }
}

TEST (ScorerHeldNoteChecksTest, AnAdmittedPitchNearbyBlocksTheRecheckFartherThanAHeldNote)
{
    // 76 and 77.2 lie 46 Hz apart: close enough to be fitted jointly, 1.2 semitones apart.
    for (const bool neighbourHeld : { true, false })
    {
        SCOPED_TRACE (neighbourHeld);
        const auto scorer = GuidedScorer();
        FeedScorerRings (*scorer, RenderRingPartials ({ SineAt (76.0f, 0.01), SineAt (77.2f, 0.01) }, 0.4, 44100.0));
        HoldScorerNote (*scorer, 76, 76.0f, 1, 0);
        if (neighbourHeld)
        {
            HoldScorerNote (*scorer, 77, 77.2f, 2, 0);
            // A held neighbour does not block at 1.2 semitones, even when it is admitted as well.
            scorer->pitchScores.admitted[77] = true;
        }
        else
        {
            scorer->pitchScores.admitted[77] = true;
            // Without a slot, the neighbour's position comes from measuredPitch, so it has to be
            // set along with the admission.
            scorer->measuredPitch[77] = 77.2f;
        }
        PreCheckHeldNotes (*scorer);
        RecheckHeldNotes (*scorer);
        EXPECT_EQ (scorer->pitchScores.admitted[76], neighbourHeld);
        // The blocked note latches after a single call, whereas a failed measurement in the test
        // above needs two in a row.
        EXPECT_EQ (scorer->slots[76].recheckFailed, ! neighbourHeld);
    }
}

TEST (ScorerHeldNoteChecksTest, NotesASemitoneApartStayOutOfRechecksUntilAdmittedThreeHopsRunning)
{
    const auto scorer = GuidedScorer();
    // 60.05 and 61 are 0.95 semitone apart, just inside the distance at which two held notes block
    // each other.
    FeedScorerRings (*scorer, RenderRingPartials ({ SineAt (60.05f, 0.01), SineAt (61.0f, 0.01) }, 0.4, 44100.0));
    HoldScorerNote (*scorer, 60, 60.05f, 1, 0);
    HoldScorerNote (*scorer, 61, 61.0f, 2, 0);
    PreCheckHeldNotes (*scorer);
    RecheckHeldNotes (*scorer);
    // Both latch at once, as each is the other's close neighbour.
    EXPECT_TRUE (scorer->slots[60].recheckFailed);
    EXPECT_TRUE (scorer->slots[61].recheckFailed);

    std::vector<bool> latched;
    for (int32_t hop = 0; hop < 3; ++hop)
    {
        // Set again before each call to stand for a hop in which the analysis admitted the note.
        // Pitch 61 gets no admission and therefore keeps its latch.
        scorer->pitchScores.admitted[60] = true;
        RecheckHeldNotes (*scorer);
        latched.push_back (scorer->slots[60].recheckFailed);
    }
    // The latch survives the first two admitted hops and is released on the third, when
    // admittedRun reaches 3.
    EXPECT_EQ (latched, (std::vector<bool> { true, true, false }));
    EXPECT_EQ (scorer->slots[60].admittedRun, 3);
    EXPECT_TRUE (scorer->slots[61].recheckFailed);
    // A hop out of the admissions starts the run again.
    scorer->pitchScores.admitted[60] = false;
    RecheckHeldNotes (*scorer);
    EXPECT_EQ (scorer->slots[60].admittedRun, 0);
}

TEST (ScorerHeldNoteChecksTest, ASoftSustainedNoteOutlastsTheLevelGateWhileAFainterOneIsReleased)
{
    // Networks that admit nothing: the note lives on the held-note checks alone.
    ScorerTestWeights nets;
    // Declared outside the loop, nets outlives each scorer built from its weights.
    nets.Constant (ScorerTestWeights::fast, -10.0f);
    // 0.1 lies between the level limits, so the held-note check can force the analysis; 0.02 is
    // below the 3 % that already fails.
    for (const double share : { 0.1, 0.02 })
    {
        SCOPED_TRACE (share);
        const auto scorer = GuidedScorer (nets.Weights());
        const auto samples = RenderRingPartials ({ SineAt (52.0f, share * scorer->levelFloor) }, 0.6, 44100.0);
        // The last 30 hops, 3840 samples, are kept for Process. The 22620 before them only fill
        // the rings, so the note has a past to be compared with.
        const size_t lead = samples.size() - 30 * 128;
        FeedScorerRings (*scorer, std::vector<float> (samples.begin(), samples.begin() + static_cast<std::ptrdiff_t> (lead)));
        HoldScorerNote (*scorer, 52, 52.0f, 1, 0);
        int32_t heldHops = 0;
        // A noteKey of 0 means the slot was released, which ends the loop early.
        for (size_t start = lead; start < samples.size() && scorer->slots[52].noteKey != 0; start += 128)
        {
            scorer->Process (samples.data() + start, 128, nullptr, nullptr);
            // One note is held, so each hop adds 1 while it is reported and 0 once it is gone.
            heldHops += scorer->frame.count;
        }
        if (share > 0.05)
            EXPECT_EQ (heldHops, 30);
        else
            EXPECT_EQ (heldHops, 1) << "reported on the first silent hop, released on the second";
    }
}
