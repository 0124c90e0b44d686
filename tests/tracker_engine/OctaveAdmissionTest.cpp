/*
 * Checks how a second note entering above a lone held MIDI 57 is measured, judged and admitted.
 * Rendered tones fill a circular capture, the confirmation measures the held note in it, and a
 * candidate pitch then gives a feature record that a lenient or a strict rule accepts or refuses.
 * Hand-made records probe the rules' thresholds without audio. The later tests run whole hops of
 * the admission, where the candidate comes from a reported jump or from a search and state kept
 * between hops can ask for a second finding. The last test covers taking an admission back.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/scorer/HarmonicFeatureRecord.h"
#include "tracker_engine/scorer/MonophonicOctaveAdmission.h"
#include "tracker_engine/scorer/PitchConfirmation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
    // A lone held note of MIDI 57 and, when upper is set, a second note that enters 30 ms before the hop being
    // analysed; the capture ring holds the rendering up to each hop's end.
    struct Dyad
    {
        int32_t rate = 44100;
        std::vector<float> rendered;
        std::vector<float> ring = std::vector<float> (CaptureRingView::kLength, 0.0f);
        // Number of samples up to the end of the analysed hop. It stays a multiple of 128 and
        // doubles as the clock handed to the confirmation and the admission.
        int64_t end = 0;
        std::unique_ptr<PitchConfirmation> confirmation = std::make_unique<PitchConfirmation>();

        // uppers: the entering notes' MIDI pitches and amplitudes.
        Dyad (int32_t sampleRate, std::vector<std::pair<int32_t, float>> uppers) : rate (sampleRate)
        {
            // Rounds 0.4 s up to whole hops: at 44100 Hz, 17640 samples are 137.8 hops, so the end
            // is 138 * 128 = 17664.
            end = 128 * static_cast<int64_t> (std::ceil (0.4 * rate / 128));
            std::vector<HarmonicTone> tones { { 57, 0.3f, 0, 3.0f } };
            // At 44100 Hz the entering notes start 1323 samples before the end, so the first
            // analysis already holds about ten hops of them over a much longer stretch of the held
            // note alone.
            for (const auto& [note, amplitude] : uppers)
                tones.push_back ({ note, amplitude, end - static_cast<int64_t> (0.03 * rate), 3.0f });
            // Renders eight hops past the first end. Fill indexes this buffer without a check, so
            // NextHop may be called eight times at most.
            rendered = RenderHarmonicTones (tones, end + 128 * 8, rate);
            Fill();
        }
        // Rewrites the newest kLength samples at their index modulo kLength. Positions from before
        // the start of the rendering keep the zeros the ring was made with.
        void Fill()
        {
            for (int64_t t = std::max<int64_t> (0, end - CaptureRingView::kLength); t < end; ++t)
                ring[static_cast<size_t> (t % CaptureRingView::kLength)] = rendered[static_cast<size_t> (t)];
        }
        void NextHop()
        {
            end += 128;
            Fill();
        }
        // The second value is where the next sample would be written, which in a full ring is also
        // the oldest one. The view points into the ring, so the Dyad must outlive it.
        CaptureRingView View() const { return { ring.data(), static_cast<int32_t> (end % CaptureRingView::kLength) }; }
        // Measures the held note on the current hop. BeginHop comes first, and a true result is
        // what the tests require before they measure a candidate on the same confirmation object.
        bool Confirm()
        {
            confirmation->BeginHop();
            return confirmation->Confirm (View(), rate, static_cast<uint64_t> (end), 57.0);
        }
    };

    // A record that every rule accepts, strict or not.
    HarmonicFeatureRecord Passing()
    {
        // The tests spoil one field or a small group of this record, so a refusal can be put down
        // to that change. Fields not set here keep their defaults; a new condition in the rules
        // may need a value here too.
        HarmonicFeatureRecord r;
        r.periodCorrelation = 0.95;
        r.oddHarmonicGrowth = 1.0;
        r.residualDominance = 0.9;
        r.residualGrowth = 10.0;
        r.neighbourContrast = 3.0;
        r.newPartialCount = 4;
        r.residualCoherence = 0.9;
        r.oddResidualFraction = 0.1;
        r.residualWeightedShare = 0.8;
        r.residualPeriodicity = 0.9;
        r.meanCentsDeviation = 3.0;
        r.centsSpread = 5.0;
        r.residualShare = 0.3;
        r.residualStep = 3.0;
        r.residualDecay = 10.0;
        r.predictionCoherence = 0.5;
        r.firstHarmonicShare = 0.5;
        r.octavePowerShare = 0.5;
        r.octaveResidualShare = 1.0;
        r.octaveMisfit = 0.5;
        return r;
    }
}


// Fields belonging to the held note are copied from the confirmation block, while those measured
// for a candidate stay neutral: 0 for the growth, the count and the misfit, 1 for the gain.
TEST (HarmonicFeatureRecordTest, NotesOutsideTheRangeOrWithoutConfirmationCopyTheBlock)
{
    Dyad d (44100, { { 68, 0.3f } });
    ASSERT_TRUE (d.Confirm());
    const auto& block = d.confirmation->confirmationBlock;
    // 39 and 89 lie one step outside 40 to 88, the pitch range that AdmissionFixture also sets for
    // its hop.
    for (const int32_t note : { 39, 89 })
    {
        const auto r = MeasureHarmonicFeatures (*d.confirmation, note, true);
        EXPECT_EQ (r.confirmedPitch, block.confirmedPitch);
        EXPECT_EQ (r.residualStep, block.residualStep);
        EXPECT_EQ (r.residualGrowth, 0.0);
        EXPECT_EQ (r.newPartialCount, 0);
        EXPECT_EQ (r.shiftGain, 1.0);
        EXPECT_EQ (r.octaveMisfit, 0.0);
    }
    // The counterpart within the range: the same confirmation gives a real growth for the note
    // that entered, so the zeros above come from the pitch and not from the signal.
    EXPECT_GT (MeasureHarmonicFeatures (*d.confirmation, 68, false).residualGrowth, 0.0);

    // Confirm has not been called on this object, so there is nothing to measure against. The
    // record still has to be usable, and the rule must refuse it.
    PitchConfirmation unconfirmed;
    EXPECT_EQ (MeasureHarmonicFeatures (unconfirmed, 68, false).residualGrowth, 0.0);
    EXPECT_FALSE (AcceptHarmonicFeatures (MeasureHarmonicFeatures (unconfirmed, 68, false), false));
}

// Harmonic h of 69 falls on harmonic 2h of 57, as 440h = 220 * 2h. With no second note sounding,
// subtracting the held note must therefore leave nothing that could pass for its octave.
TEST (HarmonicFeatureRecordTest, TheConfirmedNotesOwnSeriesLeavesNothingInTheResidual)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        Dyad d (rate, {});
        ASSERT_TRUE (d.Confirm());
        // The octave above shares every one of its harmonics with the confirmed note.
        const auto r = MeasureHarmonicFeatures (*d.confirmation, 69, true);
        EXPECT_LT (r.residualShare, 1e-3) << rate;
        EXPECT_LT (r.residualGrowth, 1.5);
        EXPECT_EQ (r.newPartialCount, 0);
        EXPECT_FALSE (AcceptHarmonicFeatures (r, false));
        EXPECT_FALSE (AcceptHarmonicFeatures (r, true));
    }
}

// Covers the octave and the semitone on either side of it. At 69 the new harmonics coincide with
// even ones of the held note, so it has to show as growth on partials that were there before.
TEST (HarmonicFeatureRecordTest, ANoteEnteringOverTheConfirmedOneStandsOutAndIsAccepted)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const int32_t upper : { 68, 69, 70 })
        {
            Dyad d (rate, { { upper, 0.3f } });
            ASSERT_TRUE (d.Confirm());
            const auto r = MeasureHarmonicFeatures (*d.confirmation, upper, true);
            EXPECT_GT (r.residualGrowth, 100.0) << rate << " " << upper;
            EXPECT_GE (r.newPartialCount, 2);
            EXPECT_LT (std::abs (r.meanCentsDeviation), 2.0);
            EXPECT_GT (r.residualPeriodicity, 0.9);
            EXPECT_GT (r.residualShare, 0.3);
            // The strict rule is asked for at the octave alone, because there the held note itself
            // could explain the candidate.
            EXPECT_TRUE (AcceptHarmonicFeatures (r, upper == 69));
            // The octave model runs only for the octave of the confirmed note.
            EXPECT_EQ (r.halfPeriodShare > 0.0, upper == 69);

            // A semitone beside it the harmonics drift by a semitone and are refused.
            const auto beside = MeasureHarmonicFeatures (*d.confirmation, upper == 70 ? 69 : upper + 1, false);
            // The tested neighbour is 69 for 68, 70 for 69 and 69 for 70, so it is 100 cents off
            // in each case; 90 leaves room for measuring error.
            EXPECT_GT (std::abs (beside.meanCentsDeviation), 90.0);
            EXPECT_FALSE (AcceptHarmonicFeatures (beside, false));
        }
}

// Several weak signs have to come together before the strict rule refuses. The lenient rule
// accepts the first record, where a residualStep of 1.0 suffices although the residualDecay is
// just 2.0.
TEST (HarmonicFeatureRecordTest, TheStrictRuleRefusesAnOctaveTheConfirmedNotesOddPartExplains)
{
    auto r = Passing();
    ASSERT_TRUE (AcceptHarmonicFeatures (r, true));
    r.octaveMisfit = 0.1;
    r.halfPeriodShare = 0.05;
    r.octavePowerShare = 0.05;
    r.residualStep = 1.0;
    r.residualDecay = 2.0;
    EXPECT_FALSE (AcceptHarmonicFeatures (r, true));
    EXPECT_TRUE (AcceptHarmonicFeatures (r, false));

    // A growth out of range refuses it as well; a misfit of 0.2 lets it through.
    auto g = Passing();
    // A growth of 1.7 is not fatal by itself: it refuses the record while the misfit is 0.1, and
    // the same growth passes once the misfit is 0.2.
    g.octaveMisfit = 0.1;
    g.halfPeriodShare = 0.05;
    g.octaveResidualShare = 0.5;
    g.oddHarmonicGrowth = 1.7;
    EXPECT_FALSE (AcceptHarmonicFeatures (g, true));
    g.octaveMisfit = 0.2;
    EXPECT_TRUE (AcceptHarmonicFeatures (g, true));

    // Only the strict rule asks for a dominant residual and little odd residual.
    auto d = Passing();
    // The lenient rule takes a dominance of 0.65 and refuses 0.59 in the threshold test below, so
    // its limit lies between the two and the strict one lies higher.
    d.residualDominance = 0.65;
    EXPECT_FALSE (AcceptHarmonicFeatures (d, true));
    EXPECT_TRUE (AcceptHarmonicFeatures (d, false));
    d = Passing();
    d.oddResidualFraction = 0.4;
    EXPECT_FALSE (AcceptHarmonicFeatures (d, true));
    EXPECT_TRUE (AcceptHarmonicFeatures (d, false));
}

TEST (HarmonicFeatureRecordTest, EveryThresholdRefusesItsLimitAndNaN)
{
    struct Case
    {
        const char* name;
        // A pointer to member lets one loop spoil any double field by name. The partial count is
        // an integer and is therefore tested after the loop.
        double HarmonicFeatureRecord::*field;
        double failing;
    };
    // Each value lies just beyond its limit. The growth appears twice because it is bounded on
    // both sides, and the mean deviation is negative to show that its size counts, not its sign.
    const Case cases[] {
        { "periodCorrelation", &HarmonicFeatureRecord::periodCorrelation, 0.79 },
        { "oddHarmonicGrowth low", &HarmonicFeatureRecord::oddHarmonicGrowth, 0.24 },
        { "oddHarmonicGrowth high", &HarmonicFeatureRecord::oddHarmonicGrowth, 2.6 },
        { "residualDominance", &HarmonicFeatureRecord::residualDominance, 0.59 },
        { "residualGrowth", &HarmonicFeatureRecord::residualGrowth, 2.4 },
        { "neighbourContrast", &HarmonicFeatureRecord::neighbourContrast, 0.89 },
        { "residualCoherence", &HarmonicFeatureRecord::residualCoherence, 0.64 },
        { "residualWeightedShare", &HarmonicFeatureRecord::residualWeightedShare, 0.48 },
        { "residualPeriodicity", &HarmonicFeatureRecord::residualPeriodicity, 0.45 },
        { "meanCentsDeviation", &HarmonicFeatureRecord::meanCentsDeviation, -46.0 },
        { "centsSpread", &HarmonicFeatureRecord::centsSpread, 80.0 },
        { "residualShare", &HarmonicFeatureRecord::residualShare, 0.04 },
    };
    for (const auto& c : cases)
    {
        auto r = Passing();
        r.*c.field = c.failing;
        EXPECT_FALSE (AcceptHarmonicFeatures (r, false)) << c.name;
        // Comparisons with NaN are false, so a rule written as "refuse when below the limit" would
        // let it through. Conditions must be phrased so that a value has to prove itself in range.
        r.*c.field = std::numeric_limits<double>::quiet_NaN();
        EXPECT_FALSE (AcceptHarmonicFeatures (r, false)) << c.name << " NaN";
    }
    auto count = Passing();
    count.newPartialCount = 1;
    EXPECT_FALSE (AcceptHarmonicFeatures (count, false));

    // A residual that neither stepped up nor decays away; one that repeats the confirmed note's prediction.
    auto step = Passing();
    // A low step is made up for by a high decay: with a step of 0.5, a decay of 5.0 is refused and
    // 6.0 is accepted.
    step.residualStep = 0.5;
    step.residualDecay = 5.0;
    EXPECT_FALSE (AcceptHarmonicFeatures (step, false));
    step.residualDecay = 6.0;
    EXPECT_TRUE (AcceptHarmonicFeatures (step, false));
    auto echo = Passing();
    // Both values are raised together from 0.5, since it is the pair that marks a residual as an
    // echo of the prediction.
    echo.predictionCoherence = 0.98;
    echo.firstHarmonicShare = 0.9;
    EXPECT_FALSE (AcceptHarmonicFeatures (echo, false));

    // The shifted prediction of the confirmed note explains the candidate.
    auto shifted = Passing();
    // These four values describe one situation and are set together. Raising shiftMisfit from 0.1
    // to 0.2 is enough to undo the refusal while the other three stay.
    shifted.predictedRatio = 0.05;
    shifted.shiftResidual = 0.1;
    shifted.shiftMisfitResidual = 0.5;
    shifted.shiftMisfit = 0.1;
    EXPECT_FALSE (AcceptHarmonicFeatures (shifted, false));
    shifted.shiftMisfit = 0.2;
    EXPECT_TRUE (AcceptHarmonicFeatures (shifted, false));
}

namespace
{
    // One hop of the octave admission above the lone held note 57, with the dyad's capture.
    struct AdmissionFixture
    {
        Dyad dyad;
        std::array<float, 128> admission {};
        std::array<bool, 128> admitted {};
        std::array<float, 128> admittedScore {};
        std::array<bool, 128> holding {};
        std::array<int32_t, 128> lockout {};
        OctaveJumpState state;
        std::unique_ptr<SpectralPeakScratch> peaks = std::make_unique<SpectralPeakScratch>();
        MonophonicOctaveAdmission admissionStep;
        // Holds raw pointers into the arrays and objects above, so a fixture must stay where it
        // was built; the pointers of a moved one would still lead to the old arrays.
        OctaveAdmissionHop hop;

        explicit AdmissionFixture (std::vector<std::pair<int32_t, float>> uppers, int32_t rate = 44100)
            : dyad (rate, std::move (uppers))
        {
            // Describes 57 consistently as held, admitted and the monophonic note. The key 1 in
            // the state matches monoNoteKey, so the state counts as belonging to this note.
            holding[57] = true;
            admitted[57] = true;
            admittedScore[57] = 0.99f;
            admission[57] = 0.99f;
            state.noteKey = 1;
            state.notePitch = 57;
            hop.sampleRate = rate;
            hop.lowPitch = 40;
            hop.highPitch = 88;
            hop.maxNotes = 6;
            hop.monoNoteKey = 1;
            hop.monoNotePitch = 57;
            hop.monoNoteValue = 57.0f;
            hop.activeSlots = 1;
            hop.admission = admission.data();
            hop.admitted = admitted.data();
            hop.admittedScore = admittedScore.data();
            hop.holding = holding.data();
            hop.reentryLockout = lockout.data();
            hop.state = &state;
            hop.confirmation = dyad.confirmation.get();
            hop.peaks = peaks.get();
        }

        // Runs one hop and returns the admitted lead pitch, or -1. The time and the view are taken
        // afresh because NextHop moves both, and BeginHop has to precede the admission so that the
        // hop is measured anew.
        int32_t Admit()
        {
            hop.now = static_cast<uint64_t> (dyad.end);
            hop.capture = dyad.View();
            dyad.confirmation->BeginHop();
            admissionStep.Admit (hop);
            return admissionStep.leadPitch;
        }
    };
}

// The admitted score is overwritten with the admission value 0.7, while the earlier flag and
// score, false and 0.25, are saved so that Retain can put them back.
TEST (MonophonicOctaveAdmissionTest, AReportedJumpElevenAboveIsAdmittedOnItsFirstHop)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        AdmissionFixture f ({ { 68, 0.3f } }, rate);
        f.admission[68] = 0.7f;
        f.admittedScore[68] = 0.25f;
        f.hop.jumpPitch = 68;
        EXPECT_EQ (f.Admit(), 68) << rate;
        EXPECT_TRUE (f.admitted[68]);
        EXPECT_EQ (f.admittedScore[68], 0.7f);
        EXPECT_FALSE (f.admissionStep.savedAdmitted);
        EXPECT_EQ (f.admissionStep.savedAdmittedScore, 0.25f);
        EXPECT_NEAR (f.admissionStep.assistedMeasuredPitch, 68.0, 0.02);
        EXPECT_LT (f.admissionStep.assistedSpread, 0.02);
    }
}

TEST (MonophonicOctaveAdmissionTest, NothingIsAdmittedBesideOtherNotesTakenPitchesOrAFullHop)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*apply) (AdmissionFixture&);
    };
    const Case cases[] {
        { "two held notes", [] (AdmissionFixture& f) { f.hop.activeSlots = 2; } },
        { "no held note", [] (AdmissionFixture& f) { f.hop.activeSlots = 0; } },
        { "no monophonic note", [] (AdmissionFixture& f) { f.hop.monoNoteKey = 0; } },
        { "pitch held", [] (AdmissionFixture& f) { f.holding[68] = true; } },
        { "pitch locked out", [] (AdmissionFixture& f) { f.lockout[68] = 2; } },
        { "six admitted", [] (AdmissionFixture& f) { for (const int q : { 40, 42, 44, 46, 48 }) f.admitted[q] = true; } },
        { "unconfirmed", [] (AdmissionFixture& f) { f.hop.monoNoteValue = 37.0f; } },
    };
    for (const auto& c : cases)
    {
        AdmissionFixture f ({ { 68, 0.3f } });
        f.admission[68] = 0.7f;
        f.hop.jumpPitch = 68;
        // The search would find nothing either: its note is not held.
        f.holding[57] = false;
        // Applied after the common setup, so that a case changes a fixture which would otherwise
        // admit 68. The "six admitted" case adds five pitches to 57, which the constructor
        // admitted, and so reaches maxNotes.
        c.apply (f);
        EXPECT_EQ (f.Admit(), -1) << c.name;
        EXPECT_FALSE (f.admitted[68]) << c.name;
    }

    // The limit does not hold a pitch the networks admitted.
    AdmissionFixture f ({ { 68, 0.3f } });
    // Together with 57 this makes six again, but 68 is one of them and needs no further place.
    for (const int q : { 40, 42, 44, 46, 68 })
        f.admitted[q] = true;
    f.admittedScore[68] = 0.95f;
    f.admission[68] = 0.96f;
    f.hop.jumpPitch = 68;
    EXPECT_EQ (f.Admit(), 68);
    EXPECT_TRUE (f.admissionStep.savedAdmitted);
    EXPECT_EQ (f.admissionStep.savedAdmittedScore, 0.95f);
    EXPECT_EQ (f.admittedScore[68], 0.96f);
}

TEST (MonophonicOctaveAdmissionTest, TheExactOctaveNeedsItsSpectrumOnTwoHopsInARowWhenItsNeighboursCompete)
{
    // The octave with the semitone above it entering at the same level: the octave's residual barely stands out
    // from its neighbours'.
    AdmissionFixture f ({ { 69, 0.3f }, { 70, 0.3f } });
    // A started lead keeps the search out, as a later test shows, so the result here comes from
    // the reported jump alone.
    f.state.leadStarted = true;
    f.hop.jumpPitch = 69;
    f.admission[69] = 0.7f;
    f.dyad.NextHop();
    // Measures the hop beforehand to prove that the signal is the intended borderline: the strict
    // rule accepts it, yet its neighbour contrast stays below 1.12.
    const auto record = [&f]
    {
        f.dyad.Confirm();
        return MeasureHarmonicFeatures (*f.dyad.confirmation, 69, true);
    }();
    ASSERT_LT (record.neighbourContrast, 1.12);
    ASSERT_TRUE (AcceptHarmonicFeatures (record, true));
    EXPECT_EQ (f.Admit(), -1);
    // The first pass is remembered with its time. The admission on the next hop, 128 samples
    // later, relies on it.
    EXPECT_EQ (f.state.lastSpectralPassAt, static_cast<uint64_t> (f.dyad.end));
    f.dyad.NextHop();
    EXPECT_EQ (f.Admit(), 69);

    // In tune and clear of its neighbours it is admitted at once.
    AdmissionFixture clear ({ { 69, 0.3f } });
    clear.state.leadStarted = true;
    clear.hop.jumpPitch = 69;
    clear.admission[69] = 0.7f;
    EXPECT_EQ (clear.Admit(), 69);
    // Still 0, since an octave admitted at once has no first pass to remember.
    EXPECT_EQ (clear.state.lastSpectralPassAt, 0u);
}

TEST (MonophonicOctaveAdmissionTest, TheSearchAdmitsAPitchItFindsTwiceButNeverTheExactOctave)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        AdmissionFixture f ({ { 68, 0.3f } }, rate);
        // No jump is reported here, so 68 has to be found by the search, with 0.3 against 0.2 and
        // 0.1 for the pitches above it.
        f.admission[68] = 0.3f;
        f.admission[69] = 0.2f;
        f.admission[70] = 0.1f;
        EXPECT_EQ (f.Admit(), -1) << rate;
        EXPECT_EQ (f.state.pendingSearchPitch, 68);
        EXPECT_EQ (f.state.pendingSearchAt, static_cast<uint64_t> (f.dyad.end));
        // The next search is due exactly one hop later, which lets the second finding follow
        // without a gap.
        EXPECT_EQ (f.state.nextSearchAt, static_cast<uint64_t> (f.dyad.end + 128));
        f.dyad.NextHop();
        EXPECT_EQ (f.Admit(), 68) << rate;
        EXPECT_TRUE (f.admitted[68]);
        EXPECT_EQ (f.admittedScore[68], 0.3f);

        // A strong lead is admitted on its first hop.
        AdmissionFixture strong ({ { 68, 0.3f } }, rate);
        strong.admission[68] = 0.5f;
        strong.admission[69] = 0.2f;
        EXPECT_EQ (strong.Admit(), 68) << rate;

        AdmissionFixture octave ({ { 69, 0.3f } }, rate);
        // The octave leads as strongly as 68 did in the case before, 0.5 against 0.2, yet it is
        // neither admitted nor kept as pending. It has to come in by way of a reported jump.
        octave.admission[69] = 0.5f;
        octave.admission[68] = 0.2f;
        EXPECT_EQ (octave.Admit(), -1);
        octave.dyad.NextHop();
        EXPECT_EQ (octave.Admit(), -1);
        EXPECT_EQ (octave.state.pendingSearchPitch, -1);
        EXPECT_FALSE (octave.admitted[69]);
    }
}

TEST (MonophonicOctaveAdmissionTest, TheSearchWaitsForTheNoteAndForItsStartedLead)
{
    AdmissionFixture early ({ { 68, 0.3f } });
    early.admission[68] = 0.5f;
    // The note is 3000 samples old, 68 ms at 44100 Hz, which is too young. That nextSearchAt stays
    // 0 shows the search did not get as far as setting its next time.
    early.state.noteStartedAt = static_cast<uint64_t> (early.dyad.end) - 3000;
    EXPECT_EQ (early.Admit(), -1);
    EXPECT_EQ (early.state.nextSearchAt, 0u);

    AdmissionFixture started ({ { 68, 0.3f } });
    started.admission[68] = 0.5f;
    started.state.leadStarted = true;
    EXPECT_EQ (started.Admit(), -1);

    // A rival far stronger than anything in the window stops the search before it measures.
    AdmissionFixture rival ({ { 68, 0.3f } });
    rival.admission[68] = 0.3f;
    rival.admission[75] = 0.9f;
    EXPECT_EQ (rival.Admit(), -1);
    EXPECT_EQ (rival.state.nextSearchAt, 0u);
}

TEST (MonophonicOctaveAdmissionTest, TheLeadPitchIsWithdrawnWhenTheRefinementMovesIt)
{
    std::array<bool, 128> admitted {};
    std::array<float, 128> scores {};
    // Builds a step as it stands after admitting 68 and marks the pitch in the shared arrays. Each
    // call sets both entries again, so the cases below do not affect one another.
    const auto lead = [&] (bool wasAdmitted)
    {
        MonophonicOctaveAdmission step;
        step.leadPitch = 68;
        step.assistedMeasuredPitch = 68.05;
        step.assistedSpread = 0.1;
        step.savedAdmitted = wasAdmitted;
        step.savedAdmittedScore = wasAdmitted ? 0.93f : 0.0f;
        admitted[68] = true;
        scores[68] = 0.6f;
        return step;
    };
    // A refinement at 68.3 keeps the lead and 68.4 withdraws it, so with a measured pitch of 68.05
    // the limit lies between these two.
    auto kept = lead (false);
    kept.Retain (68.3f, admitted.data(), scores.data());
    EXPECT_EQ (kept.leadPitch, 68);
    EXPECT_TRUE (admitted[68]);

    auto moved = lead (false);
    moved.Retain (68.4f, admitted.data(), scores.data());
    EXPECT_EQ (moved.leadPitch, -1);
    EXPECT_FALSE (admitted[68]);
    EXPECT_EQ (scores[68], 0.0f);

    // Measured so far off the pitch that with its spread it is no longer this pitch.
    auto spread = lead (true);
    // The refinement is just 0.05 from the measurement, but 68.4 plus the spread of 0.1 reaches
    // 68.5, halfway to 69. Withdrawing restores the saved state, so the pitch stays admitted with
    // its earlier 0.93.
    spread.assistedMeasuredPitch = 68.4;
    spread.Retain (68.45f, admitted.data(), scores.data());
    EXPECT_EQ (spread.leadPitch, -1);
    EXPECT_TRUE (admitted[68]);
    EXPECT_EQ (scores[68], 0.93f);

    auto unsure = lead (false);
    // A refinement without a value cannot support the lead, so NaN has to withdraw it and not slip
    // through a comparison.
    unsure.Retain (std::numeric_limits<float>::quiet_NaN(), admitted.data(), scores.data());
    EXPECT_EQ (unsure.leadPitch, -1);
}
