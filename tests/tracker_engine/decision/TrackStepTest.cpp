/*
 * Tests the per-hop note decision from its parts up to whole hops. Evidence snapshots of six
 * partials are built from sample rings, three of them give an onset profile, and later snapshots
 * are matched against that profile. The match yields hop tests, which drive latches that keep a
 * note out of single output frames. The helpers craft snapshots, frames and candidates by hand, so
 * that each limit can be hit exactly, while HopRig runs the full decision and keeps its state from
 * hop to hop. Positions count samples, and hops are 128 samples apart.
 */
#include "tests/tracker_engine/decision/KernelChecks.h"
#include "tracker_engine/decision/DecisionTracker.h"
#include "tracker_engine/decision/EvidenceSnapshot.h"
#include "tracker_engine/decision/OnsetProfile.h"
#include "tracker_engine/evidence/BaseAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using namespace decision73;

namespace
{

    // Harmonics 1..6 of each note at amplitude 0.2/h.
    std::unique_ptr<InputRing> Chord (std::vector<int> notes, int length, int rate = 44100)
    {
        // The phase 0.4 * h gives every harmonic its own starting angle, so the partials do not
        // all peak together at sample 0.
        return kernel_checks::RingOf (length, [&] (int n) {
            double sum = 0.0;
            for (const int note : notes)
                for (int h = 1; h <= 6; ++h)
                    sum += 0.2 / h * std::cos (2.0 * std::numbers::pi * h * kernel_checks::TrueNoteHz (note) * n / rate + 0.4 * h);
            return sum;
        });
    }

    // A partial that advances by cents of detuning per span from snapshot to snapshot, with the given magnitudes;
    // the model predicts nothing of it.
    std::array<EvidenceSnapshot, 3> TurningSnapshots (const DetunePhaseTable& phases, int note, double cents,
                                                      std::array<float, 3> magnitudes, uint64_t start = 100000)
    {
        // The turn per span comes from the detuned frequency, and partial i + 1 turns i + 1 times
        // as fast with its magnitude divided by i + 1. The noise must be above zero, because a
        // zero marks a partial as absent. Only the observed value and the noise are set;
        // prediction and basis stay zero.
        std::array<EvidenceSnapshot, 3> snapshots {};
        const double hz = kernel_checks::TrueNoteHz (note) * std::exp2 (cents / 1200.0);
        for (size_t k = 0; k < 3; ++k)
        {
            // The newest snapshot is the last one: with a span of 708 and start 100000 the
            // positions are 98584, 99292 and 100000. They are unsigned, so start must be at least
            // two spans.
            snapshots[k].position = start - static_cast<uint64_t> (phases.spanSamples) * (2 - k);
            for (size_t i = 0; i < 6; ++i)
            {
                auto& partial = snapshots[k].partials[i];
                const double angle = 2.0 * std::numbers::pi * hz * static_cast<double> (i + 1) * phases.spanSamples * static_cast<double> (k) / phases.sampleRate + 0.3;
                partial.observed = std::polar (magnitudes[k] / static_cast<float> (i + 1), static_cast<float> (angle));
                partial.noise = 0.0002f;
            }
        }
        return snapshots;
    }

    // Pass at most six notes: the count is the size of the list, while six entries are filled.
    TrackerFrame FrameAt (uint64_t header, std::vector<std::pair<uint64_t, float>> notes)
    {
        TrackerFrame frame;
        frame.header = header;
        frame.count = static_cast<int32_t> (notes.size());
        for (size_t i = 0; i < notes.size() && i < 6; ++i)
            frame.notes[i] = { notes[i].first, notes[i].second, 0.0f };
        return frame;
    }

    // The keys come in slot order, so comparing them with a list also checks that the decision
    // kept the order of the notes.
    std::vector<uint64_t> KeysOf (const TrackerFrame& frame)
    {
        std::vector<uint64_t> keys;
        for (int i = 0; i < frame.count; ++i)
            keys.push_back (frame.notes[i].key);
        return keys;
    }

    // The per-hop decision over a decision state with silent rings, on crafted evidence frames.
    struct HopRig
    {
        // The argument selects which decided frames are filled: the tests use 3 and 8 for a single
        // frame and -1 for all of them.
        explicit HopRig (int requestedFrame)
            : state (std::make_unique<DecisionState> (44100, requestedFrame)),
              base (std::make_unique<agreement57::BaseAnalysis> (44100, 7, 2.5f))
        {
        }

        // Appends 128 samples to all three rings, so that their write positions advance together,
        // and takes the frame header from that position: the first hop has header 128. Without
        // samples the rings are silent. The result refers to the rig's own frames, which the next
        // call overwrites, so copy whatever must outlast it.
        const Tracker::DecisionFrames& Hop (std::vector<std::pair<uint64_t, float>> notes, const float* samples = nullptr)
        {
            auto& core = state->analysis.core;
            core.ringAnalysis.shortAnalysis.shortSampleRing.Append (samples, 128);
            core.ringAnalysis.longSampleRingA.Append (samples, 128);
            core.longSampleRingB.Append (samples, 128);
            // Cleared before each decision, so a frame that is not filled shows header 0 instead
            // of the result of the hop before.
            frames = {};
            frames[0] = FrameAt (core.longSampleRingB.written, std::move (notes));
            Tracker::DecideHop (*state, frames[0], *base, frames);
            return frames;
        }

        std::unique_ptr<DecisionState> state;
        std::unique_ptr<agreement57::BaseAnalysis> base;
        Tracker::DecisionFrames frames {};
    };

    // A candidate at note 64 whose source model has an octave-below peak, fitted at fitPosition.
    CandidateRecord BindableCandidate (uint64_t key, uint64_t fitPosition)
    {
        // Row 0 is note 52, twelve semitones under 64, and its entry has harmonic 1. A harmonic of
        // 0 there would mean no peak, and a track would not bind to the candidate.
        CandidateRecord candidate;
        candidate.key = key;
        candidate.pitch = 64;
        candidate.neighbourCount = 0;
        candidate.kernelFit.position = fitPosition;
        candidate.kernelFit.note = 64;
        candidate.kernelFit.rows[0] = { 52, { PeakEntry { 1, { 0.1f, 0.0f }, 1.0f } } };
        return candidate;
    }
}

// A snapshot has evidence only if the model was built, the position is not before the model's and
// the ring reaches far enough back. Each condition is broken alone, then the values at the model's
// own position are checked against the fit.
TEST (EvidenceSnapshotTest, OnlyThePositionUntilTheModelAndTheRingAllowAndTauStartsAtTheModel)
{
    auto peaks = std::make_unique<HarmonicKernelBank> (44100);
    auto motion = std::make_unique<NoteGridAnalyser> (44100, 16);
    const auto ring = Chord ({ 52, 59, 64 }, 16000);
    const uint64_t p = 9000;
    const auto model = FitNeighbourSources (*peaks, *motion, 64, 59, -1, p, *ring);
    ASSERT_EQ (model.position, p);

    // A noise of zero is the mark of an absent partial, so an empty snapshot must have it in all
    // six, with no observed value or consistency left behind.
    const auto empty = [] (const EvidenceSnapshot& s) {
        for (const auto& partial : s.partials)
        {
            if (partial.noise != 0.0f || partial.observed != std::complex<float>() || partial.consistency != 0.0f)
                return false;
        }
        return true;
    };
    const auto unbuilt = BuildEvidenceSnapshot (*peaks, *motion, SourceModel {}, 59, -1, p, *ring);
    EXPECT_EQ (unbuilt.position, p);
    EXPECT_TRUE (empty (unbuilt));
    EXPECT_TRUE (empty (BuildEvidenceSnapshot (*peaks, *motion, model, 59, -1, p - 1, *ring)));
    // Moving the model to 100 takes its position out of play, so the ring's history alone decides:
    // 5 * 708 + 3 = 3543 is still too early and 3544 is enough.
    auto early = model;
    early.position = 100;
    EXPECT_TRUE (empty (BuildEvidenceSnapshot (*peaks, *motion, early, 59, -1, 5 * 708 + 3, *ring)));
    EXPECT_FALSE (empty (BuildEvidenceSnapshot (*peaks, *motion, early, 59, -1, 5 * 708 + 4, *ring)));

    const auto atModel = BuildEvidenceSnapshot (*peaks, *motion, model, 59, -1, p, *ring);
    // The same bins measured directly. The comparison is exact, since the snapshot should take
    // these values over without further arithmetic.
    const auto bins = MeasurePartialBins (motion->grid, 64, 59, -1, p, *ring);
    for (size_t h = 0; h < 6; ++h)
    {
        SCOPED_TRACE (h + 1);
        const auto& partial = atModel.partials[h];
        const auto& fit = model.partials[h];
        EXPECT_EQ (partial.observed, bins.value[h]);
        EXPECT_EQ (partial.noise, bins.noise[h]);
        // A basis with harmonic 0 is unused, so its amplitude must not enter the expected sum.
        std::complex<float> sum;
        for (size_t k = 0; k < 3; ++k)
            sum += fit.harmonic[k] != 0 ? fit.amplitude[k] : 0.0f;
        EXPECT_NEAR (std::abs (partial.predicted - sum), 0.0f, 1e-6f) << "τ 0: every active basis is 1";
        EXPECT_FLOAT_EQ (partial.latestMagnitude, std::abs (fit.latestValue));
        EXPECT_EQ (partial.consistency, fit.consistency);
    }
    // With 329.63 Hz and 246.94 Hz the two harmonics lie at about 988.9 Hz and 987.8 Hz, too close
    // to be told apart.
    EXPECT_EQ (atModel.partials[2].noise, 0.0f) << "partial 3 of E4 shares its bin with harmonic 4 of B3: absent";
    EXPECT_GT (atModel.partials[0].noise, 0.0f);
}

// The detuning is searched over a table that runs from -36 cents at index 0 to 36 at index 72.
// Phasors without any signal give the fixed fallback of 9 cents.
TEST (OnsetProfileTest, CentsComeFromThePhasorsTurnAndFallBackToNine)
{
    const DetunePhaseTable phases (44100, 708);
    std::array<std::complex<float>, 6> zero {};
    EXPECT_EQ (EstimateCentsFromPhasors (phases, 64, zero), 9.0f);

    for (const auto& [k, cents] : { std::pair { 0, -36.0f }, std::pair { 72, 36.0f } })
    {
        std::array<std::complex<float>, 6> edge {};
        // The conjugate cancels the table's own turn, so this entry fits all six partials at once
        // and the search must end on it. Row 0 of the table is note 49, which puts note 64 in row
        // 15.
        for (size_t h = 0; h < 6; ++h)
            edge[h] = std::conj (phases.phases[64 - 49][static_cast<size_t> (k)][h]);
        EXPECT_EQ (EstimateCentsFromPhasors (phases, 64, edge), cents) << "no refinement at the ends";
    }

    // Two of these values lie between whole cents. The magnitudes are equal in all three
    // snapshots, so the turn is the only thing that carries the detuning.
    for (const double cents : { -20.4, 0.0, 12.3 })
    {
        SCOPED_TRACE (cents);
        const auto snapshots = TurningSnapshots (phases, 64, cents, { 0.05f, 0.05f, 0.05f });
        const auto profile = BuildOnsetProfile (phases, 64, snapshots);
        EXPECT_EQ (profile.position, snapshots[2].position);
        EXPECT_NEAR (profile.observedCents, cents, 0.5);
        EXPECT_NEAR (profile.residualCents, cents, 0.5) << "the model explains nothing: the residual is the signal";
        for (size_t i = 0; i < 6; ++i)
            EXPECT_GT (profile.coherence[i], 0.5f);
    }

    // Every partial here has zero noise and is absent, so both estimates must take the fallback
    // instead of an angle computed from nothing.
    std::array<EvidenceSnapshot, 3> silent {};
    const auto none = BuildOnsetProfile (phases, 64, silent);
    EXPECT_EQ (none.residualCents, 9.0f);
    EXPECT_EQ (none.observedCents, 9.0f);
}

// Covers the limits of the single fits: an absent partial, residuals that grow or shrink beyond
// the allowed decay, and a basis too weak to count as an old component.
TEST (OnsetProfileTest, AnAbsentPartialHasNoFitAndTheFitsFollowTheResidual)
{
    const DetunePhaseTable phases (48000, 772);
    auto snapshots = TurningSnapshots (phases, 60, 5.0, { 0.01f, 0.03f, 0.09f });
    // The partial is missing from the middle snapshot alone, and that is enough to leave it
    // without coherence and without a fit in every hypothesis.
    snapshots[1].partials[3].noise = 0.0f;
    const auto growing = BuildOnsetProfile (phases, 60, snapshots);
    EXPECT_EQ (growing.coherence[3], 0.0f);
    for (const auto& hypothesis : growing.fits)
    {
        EXPECT_EQ (hypothesis[3].newAmplitude, std::complex<float>());
        EXPECT_EQ (hypothesis[3].fitError, 0.0f);
    }
    EXPECT_EQ (growing.fits[0][0].decay, 0.065f) << "a growing residual stops at the upper limit";
    EXPECT_EQ (growing.fits[0][0].oldGain, std::complex<float>()) << "no basis: no old component";
    // The fits carry the profile's coherence with them, which the hop match later reads from the
    // fit.
    EXPECT_EQ (growing.fits[1][0].coherence, growing.coherence[0]);

    // The same magnitudes in reverse order fall to a third per span and end at the lower limit, so
    // the decay is held between -0.3 and 0.065.
    const auto shrinking = BuildOnsetProfile (phases, 60, TurningSnapshots (phases, 60, 5.0, { 0.09f, 0.03f, 0.01f }));
    EXPECT_EQ (shrinking.fits[2][1].decay, -0.3f);

    // A partial that keeps its magnitude and turns at the hypothesis's own rate is the new partial: β is its value
    // at the analysis start, up to the regularisation.
    const auto steady = TurningSnapshots (phases, 60, 0.0, { 0.05f, 0.05f, 0.05f });
    // Partial 1 gets a basis of 0.05 in all three snapshots, below the 0.075 it would need. The
    // fit still reports it as anchor basis but gives it no gain, so the whole observed value goes
    // to the new partial.
    auto withBasis = steady;
    for (auto& snapshot : withBasis)
        snapshot.partials[0].basis = { 0.05f, 0.0f };
    const auto profile = BuildOnsetProfile (phases, 60, withBasis);
    const auto& fit = profile.fits[0][0];
    EXPECT_EQ (fit.anchorBasis, std::complex<float> (0.05f, 0.0f));
    EXPECT_EQ (fit.oldGain, std::complex<float>()) << "a basis of 0.075 or less is no basis";
    // The profile is placed at the newest snapshot, hence the comparison with index 2. The allowed
    // 0.002 is 4 percent of the magnitude 0.05 and leaves room for the regularisation.
    EXPECT_NEAR (std::abs (fit.newAmplitude - steady[2].partials[0].observed), 0.0f, 0.002f);
    EXPECT_LT (fit.fitError, 0.001f);
}

// The profile is written by hand: partials 1 and 2 have coherence 0.9 and can match, the other
// four have 0.27 and cannot. Energy and score need two matching partials, and each later part
// takes one of the two away in a different manner.
TEST (HopMatchTest, FewerThanTwoPartialsMatchNothingAndTheAmplitudeStopsFalling)
{
    const DetunePhaseTable phases (44100, 708);
    OnsetProfile profile;
    profile.position = 50000;
    profile.note = 64;
    for (size_t i = 0; i < 6; ++i)
    {
        auto& fit = profile.fits[0][i];
        fit.coherence = i < 2 ? 0.9f : 0.27f;
        fit.newAmplitude = { 0.1f, 0.0f };
        fit.decay = -0.3f;
        fit.fitError = 0.01f;
    }
    // The snapshots hold exactly the predicted new partial, 20 spans and more after the profile.
    const auto snapshotsAt = [&] (uint64_t newest) {
        std::array<EvidenceSnapshot, 3> snapshots {};
        for (size_t k = 0; k < 3; ++k)
        {
            // The three snapshots are 256 samples apart, so with the newest 14160 samples after
            // the profile the oldest is 13648 after it. The loss of amplitude has stopped by then,
            // which lets one factor serve all three.
            snapshots[k].position = newest - 512 + 256 * k;
            const double dt = static_cast<double> (snapshots[k].position - profile.position);
            for (size_t i = 0; i < 6; ++i)
            {
                auto& partial = snapshots[k].partials[i];
                partial.noise = 0.001f;
                // The angle grows to about 3990 radians for partial 6 after 14160 samples, where
                // neighbouring floats are 0.00024 apart. It is reduced in double before the cast,
                // so that the phase stays exact enough for the narrow tolerance on the energy
                // ratio.
                partial.observed = 0.25924024f * profile.fits[0][i].newAmplitude
                                   * std::polar (1.0f, static_cast<float> (std::fmod (2.0 * std::numbers::pi * kernel_checks::TrueNoteHz (64) * static_cast<double> (i + 1) * dt / 44100, 2.0 * std::numbers::pi)));
            }
        }
        return snapshots;
    };
    const auto far = MeasureHopMatch (phases, profile, snapshotsAt (profile.position + 20 * 708));
    ASSERT_EQ (far.matchedPartials, 2);
    // Two partials in three snapshots, each weighted with 0.9 / 3 and divided by the squared fit
    // error: 1.8 / 0.0001 * 0.025924² is about 12.1.
    const double expected = 2 * 3 * (0.9 / 3.0) / (0.01 * 0.01) * std::pow (0.25924024 * 0.1, 2.0);
    EXPECT_NEAR (far.explainedEnergy, expected, 1e-3 * expected);
    EXPECT_NEAR (far.energyRatio, 1.0f, 1e-6f);
    EXPECT_NEAR (far.errorSpread, far.explainedEnergy / 4.0f, 1e-3 * expected) << "nothing old to take out of them";
    const auto farther = MeasureHopMatch (phases, profile, snapshotsAt (profile.position + 40 * 708));
    EXPECT_NEAR (farther.explainedEnergy, far.explainedEnergy, 1e-3 * expected) << "0.25924024 at the least";
    EXPECT_GT (far.bestTemplateScore, 0.0f);

    // Partial 1 still fits perfectly, yet with a single match the energy and the score must be
    // zero and not merely smaller.
    profile.fits[0][1].coherence = 0.27f;
    const auto single = MeasureHopMatch (phases, profile, snapshotsAt (profile.position + 20 * 708));
    EXPECT_EQ (single.matchedPartials, 1);
    EXPECT_EQ (single.explainedEnergy, 0.0f);
    EXPECT_EQ (single.bestTemplateScore, 0.0f);

    profile.fits[0][1].coherence = 0.9f;
    auto absent = snapshotsAt (profile.position + 20 * 708);
    absent[1].partials[1].noise = 0.0f;
    EXPECT_EQ (MeasureHopMatch (phases, profile, absent).matchedPartials, 1) << "absent in one snapshot";
    // The predicted magnitude is 0.25924 * 0.1 = 0.0259. Noise of 0.02 asks for 0.03, so partial 1
    // drops out, and one such snapshot is enough.
    auto faint = snapshotsAt (profile.position + 20 * 708);
    faint[2].partials[0].noise = 0.02f;
    EXPECT_EQ (MeasureHopMatch (phases, profile, faint).matchedPartials, 1) << "the prediction under 1.5 times the noise";
}

// First the limits that turn a match into loud, strong and dip, then the latch that needs a strong
// hop followed by an unbroken run of dips.
TEST (TrackStepTest, HopTestsAndTheFrameFourLatch)
{
    struct Case
    {
        HopMatch match;
        bool loud, strong, dip;
    };
    // Loud needs two partials, 36 in the third value and 0.15 in the fourth; the last three rows
    // miss one of these each, and strong and dip fall with it. A second value of 2 is strong and
    // 1.99 is not. At -0.66 the hop is a dip with a fifth value of 4, but not with 4.01.
    for (const auto& c : { Case { { 2, 2.0f, 36.0f, 0.15f, 9.0f }, true, true, false },
                           Case { { 2, 1.99f, 36.0f, 0.15f, 9.0f }, true, false, false },
                           Case { { 2, -0.66f, 36.0f, 0.15f, 4.0f }, true, false, true },
                           Case { { 2, -0.66f, 36.0f, 0.15f, 4.01f }, true, false, false },
                           Case { { 2, -0.66f, 35.9f, 0.15f, 1.0f }, false, false, false },
                           Case { { 2, 3.0f, 99.0f, 0.149f, 1.0f }, false, false, false },
                           Case { { 1, 3.0f, 99.0f, 0.9f, 1.0f }, false, false, false } })
    {
        const HopTests tests (c.match);
        EXPECT_EQ (tests.loud, c.loud);
        EXPECT_EQ (tests.strong, c.strong);
        EXPECT_EQ (tests.dip, c.dip);
    }

    // The runs below point to these three objects, so they must outlive the table. The default
    // match has too few partials to pass any test.
    HopTests strong (HopMatch { 2, 3.0f, 40.0f, 0.5f, 1.0f });
    HopTests dip (HopMatch { 2, -1.0f, 40.0f, 0.5f, 1.0f });
    HopTests neither (HopMatch {});
    // latchedAt is the index of the hop that closes the latch, counted with the strong hop at 0,
    // or -1 if it must stay open.
    struct Run
    {
        const char* name;
        int rate;
        std::vector<const HopTests*> hops;
        int latchedAt;
    };
    const std::vector<Run> runs {
        { "four dips at 44100", 44100, { &strong, &dip, &dip, &dip, &dip, &dip }, 4 },
        { "four dips at 48000", 48000, { &strong, &dip, &dip, &dip, &dip }, 4 },
        { "a non-dip hop restarts the run", 44100, { &strong, &dip, &neither, &dip, &dip, &dip, &dip }, 6 },
        { "a strong hop ends the run", 44100, { &strong, &dip, &dip, &strong, &dip, &dip, &dip, &dip }, 7 },
        { "three dips", 44100, { &strong, &dip, &dip, &dip }, -1 },
        { "dips without a strong hop", 44100, { &dip, &dip, &dip, &dip, &dip, &dip }, -1 },
    };
    for (const auto& run : runs)
    {
        SCOPED_TRACE (run.name);
        SuppressionLatch latch;
        // The length is 265 samples at 44100 and 288 at 48000. Three dips lie 256 samples apart
        // from first to last, which is too short for either, and four lie 384 apart, so both rates
        // latch at the fourth dip.
        const auto length = static_cast<uint64_t> (std::lround (run.rate * 0.006));
        int latchedAt = -1;
        for (size_t i = 0; i < run.hops.size(); ++i)
        {
            // True is returned by the closing hop alone. The first run has a fifth dip after it,
            // and a second true there would move latchedAt from 4 to 5.
            if (latch.ObserveDip (*run.hops[i], 20000 + 128 * i, 5292, length))
                latchedAt = static_cast<int> (i);
        }
        EXPECT_EQ (latchedAt, run.latchedAt);
        EXPECT_EQ (latch.latched, run.latchedAt >= 0);
    }

    // The window ends at 10000 + 5292 = 15292, so the loop starts one sample later. Its six dips
    // would be enough to latch, but none of them may even open a run.
    SuppressionLatch late;
    late.ObserveDip (strong, 10000, 5292, 265);
    for (uint64_t h = 15293; h < 16000; h += 128)
        EXPECT_FALSE (late.ObserveDip (dip, h, 5292, 265)) << "the strong hop lies more than 0.12 s back";
    EXPECT_EQ (late.runStart, 0u);
}

// A track takes over a candidate's model once, if the key agrees and the octave-below peak is
// there. A fitPosition of 0 means not bound. After that a change of pitch or too long a wait gives
// the track up.
TEST (TrackStepTest, BindingTimingAndAbandoning)
{
    auto state = std::make_unique<DecisionState> (48000, 8);
    DecisionTrack track;
    track.key = 5;
    track.claimPosition = 96000;
    const auto candidate = BindableCandidate (5, 95000);

    NoteDecisionRecord record;
    auto unmodelled = candidate;
    unmodelled.kernelFit.rows[0].entries[0].harmonic = 0;
    state->DecideTrack (track, unmodelled, 96000, record);
    EXPECT_EQ (track.fitPosition, 0u) << "no octave-below peak: not bound";
    auto otherKey = candidate;
    otherKey.key = 6;
    state->DecideTrack (track, otherKey, 96000, record);
    EXPECT_EQ (track.fitPosition, 0u);

    state->DecideTrack (track, candidate, 96000, record);
    EXPECT_EQ (track.fitPosition, 95000u);
    // The two terms are 97344 and 98648. The later one counts, and the next multiple of 128 is 771
    // * 128 = 98688.
    EXPECT_EQ (track.analysisStart, 98688u) << "ceil128 (max (96000 + 1344, 95000 + 3648))";
    EXPECT_EQ (record.analysisStart, 98688u);
    EXPECT_EQ (track.pitch, 64);
    EXPECT_EQ (track.sourceModel.rows[0].note, 52);
    EXPECT_EQ (track.onsetProfile.position, 0u) << "before the analysis start";

    // The source model belongs to pitch 64, so it cannot serve a candidate that has moved to 65.
    auto moved = candidate;
    moved.pitch = 65;
    state->DecideTrack (track, moved, 96128, record);
    EXPECT_TRUE (track.abandoned);
    // Cleared first, so that a start of 0 afterwards shows that the call wrote nothing. The
    // candidate is the matching one again, and still the track must not bind anew.
    record = {};
    state->DecideTrack (track, candidate, 96256, record);
    EXPECT_EQ (record.analysisStart, 0u) << "abandoned for good";

    // Bound late: the analysis starts at once, and the step runs up to 0.32 s after the claim.
    for (const uint64_t after : { uint64_t { 15360 }, uint64_t { 15361 } })
    {
        // At 48000 Hz 0.32 s are 15360 samples. Position 111360 lies past both terms of the start
        // and is already a multiple of 128, so it becomes the start itself; one sample later the
        // record stays empty.
        DecisionTrack late;
        late.key = 5;
        late.claimPosition = 96000;
        record = {};
        state->DecideTrack (late, candidate, 96000 + after, record);
        EXPECT_EQ (record.analysisStart, after == 15360 ? 96000 + after : 0u);
    }

    // Bound at the claim and then not called until long after the start. The limit is 0.175 *
    // 48000 = 8400 samples, still included. Both late positions are within 0.32 s of the claim, so
    // that other limit is not what ends the track.
    DecisionTrack stale;
    stale.key = 5;
    stale.claimPosition = 96000;
    state->DecideTrack (stale, candidate, 96000, record);
    state->DecideTrack (stale, candidate, 98688 + 8400, record);
    EXPECT_FALSE (stale.abandoned);
    state->DecideTrack (stale, candidate, 98688 + 8401, record);
    EXPECT_TRUE (stale.abandoned) << "0.175 s past the analysis start";
}

// Steps one track through real samples and checks what exists at each hop: nothing before the
// analysis start, the profile from the start on, and snapshots 512 samples later.
TEST (TrackStepTest, TheProfileAtTheAnalysisStartAndComparisonsFrom512SamplesOn)
{
    auto state = std::make_unique<DecisionState> (44100, 8);
    auto& ring = state->analysis.core.longSampleRingB;
    const auto tone = Chord ({ 52, 64 }, 20000);
    const auto candidate = BindableCandidate (5, 8192);
    DecisionTrack track;
    track.key = 5;
    track.claimPosition = 8192;
    uint64_t start = 0;
    for (uint64_t h = 8192; h <= 13000; h += 128)
    {
        // The ring must be written exactly up to h before the track is decided there. The first
        // pass appends 8192 samples, the others 128 each.
        ring.Append (tone->samples.data() + ring.written, static_cast<size_t> (h - ring.written));
        NoteDecisionRecord record;
        state->DecideTrack (track, candidate, h, record);
        start = track.analysisStart;
        if (h < start)
        {
            EXPECT_EQ (track.onsetProfile.position, 0u);
            continue;
        }
        EXPECT_EQ (track.onsetProfile.position, start);
        EXPECT_EQ (track.onsetProfile.note, 64);
        // A comparison looks back 512 samples, so this is the first hop whose three snapshots all
        // lie at or after the start.
        const bool compared = h >= start + 512;
        if (! compared)
        {
            for (const auto& snapshot : track.snapshots)
                EXPECT_EQ (snapshot.position, 0u) << h;
        }
        else
        {
            // Five slots are indexed by hop number, and the three positions lie 4, 2 and 0 hops
            // back, so they never share a slot. For h = 12160 the hops 91, 93 and 95 use slots 1,
            // 3 and 0.
            for (const uint64_t t : { h - 512, h - 256, h })
                EXPECT_EQ (track.snapshots[(t / 128) % 5].position, t);
        }
    }
    EXPECT_EQ (start, 11648u) << "ceil128 (8192 + 3352)";
}

// Frames 1 to 3 do not depend on the request. With 3 requested the track stage does not run, so no
// track takes a key and the later frames keep header 0.
TEST (DecideHopTest, RequestedFrameThreeLeavesFramesFourToEightZero)
{
    HopRig rig (3);
    const auto& frames = rig.Hop ({ { 1, 40.0f }, { 2, 64.0f } });
    EXPECT_EQ (KeysOf (frames[1]), (std::vector<uint64_t> { 1, 2 }));
    EXPECT_EQ (KeysOf (frames[3]), (std::vector<uint64_t> { 1, 2 }));
    EXPECT_EQ (frames[2].header, 128u);
    for (uint32_t k = 4; k <= 8; ++k)
    {
        EXPECT_EQ (frames[k].header, 0u);
        EXPECT_EQ (frames[k].count, 0);
    }
    for (const auto& track : rig.state->tracks)
        EXPECT_EQ (track.key, 0u);
}

// Follows six tracks over several hops: who holds which track, which frame a latch acts on, and
// how a track is freed.
TEST (DecideHopTest, TracksFollowTheAdmittedKeysAndTheLatchesKeepNotesOut)
{
    HopRig rig (8);
    const std::vector<std::pair<uint64_t, float>> six { { 11, 40.0f }, { 12, 45.0f }, { 13, 50.0f },
                                                        { 14, 55.0f }, { 15, 59.0f }, { 16, 64.0f } };
    const auto* frames = &rig.Hop (six);
    const std::vector<uint64_t> all { 11, 12, 13, 14, 15, 16 };
    EXPECT_EQ (KeysOf ((*frames)[8]), all);
    EXPECT_EQ (KeysOf ((*frames)[7]), all);
    // These frames get the header but no notes, which tells them apart from the frames that are
    // not run at all.
    for (uint32_t k = 4; k <= 6; ++k)
    {
        EXPECT_EQ ((*frames)[k].header, 128u);
        EXPECT_EQ ((*frames)[k].count, 0);
    }
    for (size_t t = 0; t < 6; ++t)
    {
        EXPECT_EQ (rig.state->tracks[t].key, all[t]);
        EXPECT_EQ (rig.state->tracks[t].claimPosition, 128u);
    }

    // Key 13 gives way to 21. The newcomer is claimed at the second hop, header 256, while the
    // other tracks keep their slot and their first claim position.
    auto next = six;
    next[2] = { 21, 52.0f };
    frames = &rig.Hop (next);
    EXPECT_EQ (rig.state->tracks[2].key, 21u) << "the newcomer takes the freed track";
    EXPECT_EQ (rig.state->tracks[2].claimPosition, 256u);
    EXPECT_EQ (rig.state->tracks[3].claimPosition, 128u);

    // Latch i acts on frame 4 + i: key 15 leaves frame 8 alone and key 12 leaves frame 7 alone.
    // The latch for frame 4 has no visible effect, because that frame is not filled with 8
    // requested.
    rig.state->tracks[4].suppressed[4].latched = true;
    rig.state->tracks[1].suppressed[3].latched = true;
    rig.state->tracks[0].suppressed[0].latched = true;
    // Two hops, to show that a latch stays closed and does not act just once.
    for (int hop = 0; hop < 2; ++hop)
    {
        frames = &rig.Hop (next);
        EXPECT_EQ (KeysOf ((*frames)[8]), (std::vector<uint64_t> { 11, 12, 21, 14, 16 }));
        EXPECT_EQ (KeysOf ((*frames)[7]), (std::vector<uint64_t> { 11, 21, 14, 15, 16 }));
    }

    // A note the analysis no longer admits loses its track in the same hop.
    const int32_t pitch = 55;
    // This state, set by hand, makes frame 3 refuse note 55, which is key 14. Frame 8 then lacks
    // both 14 and the latched 15, while the input frame still lists six notes.
    auto& memory = rig.state->analysis.candidateMemories[static_cast<size_t> (pitch)];
    memory.variantStates[3] = { 3, 0 };
    frames = &rig.Hop (next);
    EXPECT_EQ (KeysOf ((*frames)[3]), (std::vector<uint64_t> { 11, 12, 21, 15, 16 }));
    EXPECT_EQ (KeysOf ((*frames)[8]), (std::vector<uint64_t> { 11, 12, 21, 16 }));
    EXPECT_EQ (rig.state->tracks[3].key, 0u);
    EXPECT_EQ (KeysOf ((*frames)[0]).size(), 6u);

    frames = &rig.Hop ({});
    for (const auto& track : rig.state->tracks)
        EXPECT_EQ (track.key, 0u) << "an empty frame releases every track";
    // The header keeps up with the input even without notes, so an empty frame is a decision and
    // header 0 means that there was none.
    EXPECT_EQ ((*frames)[8].header, (*frames)[0].header);
    EXPECT_EQ ((*frames)[8].count, 0);
}

// Key 0 stands for no note. It takes no track, so key 3, third in the list, holds track 1, and
// that track's latch 1 removes it from frame 5 alone.
TEST (DecideHopTest, EveryFrameWhenAllAreRequestedAndKeyZeroNeverPasses)
{
    HopRig rig (-1);
    rig.Hop ({ { 1, 40.0f }, { 0, 45.0f }, { 3, 52.0f } });
    rig.state->tracks[1].suppressed[1].latched = true;
    const auto& frames = rig.Hop ({ { 1, 40.0f }, { 0, 45.0f }, { 3, 52.0f } });
    for (uint32_t k = 4; k <= 8; ++k)
        EXPECT_EQ (KeysOf (frames[k]), k == 5 ? (std::vector<uint64_t> { 1 }) : (std::vector<uint64_t> { 1, 3 })) << k;
    EXPECT_EQ (rig.state->tracks[2].key, 0u);
}

// E4 over an E3 that sounded before it: the analysis pairs E4, its track binds to the source model fitted at the
// estimated onset, profiles the onset and matches every hop from 512 samples after the analysis start.
TEST (DecideHopTest, APairedNoteIsBoundProfiledAndMatched)
{
    HopRig rig (8);
    // E4 enters at sample 12800 with a sudden attack and a slow decay. Its harmonic h falls on
    // harmonic 2h of E3, so the new note never has a partial to itself and must be found through
    // the model of the older one.
    const auto tone = kernel_checks::RingOf (32000, [] (int n) {
        double sum = 0.0;
        for (int h = 1; h <= 6; ++h)
        {
            sum += 0.3 / h * std::cos (2.0 * std::numbers::pi * h * kernel_checks::TrueNoteHz (52) * n / 44100);
            if (n >= 12800)
                sum += 0.25 / h * std::exp (-(n - 12800) / 20000.0)
                       * std::cos (2.0 * std::numbers::pi * h * kernel_checks::TrueNoteHz (64) * (n - 12800) / 44100);
        }
        return sum;
    });
    bool matched = false;
    struct Seen
    {
        std::vector<uint64_t> frameEight;
        uint64_t analysisStart;
        int32_t percentA, matchedPartials;
        float explainedEnergy;
        bool followed, present;
        int32_t presentPartials;
    };
    std::vector<Seen> seen;
    for (uint64_t n = 0; n + 128 <= 31000; n += 128)
    {
        std::vector<std::pair<uint64_t, float>> notes { { 1, 52.0f } };
        // E4 is listed from header 13568 on, 768 samples after its attack, as a detector with some
        // delay would do.
        if (n + 128 > 13500)
            notes.push_back ({ 2, 64.0f });
        const auto& frames = rig.Hop (notes, tone->samples.data() + n);
        EXPECT_EQ (KeysOf (frames[8]), KeysOf (frames[0])) << "nothing latches frame 8 here";
        const auto& d = rig.state->noteDecisions[1];
        // The values are copied, since the next hop overwrites both the frames and the decisions.
        // The second pass compares against these copies.
        seen.push_back ({ KeysOf (frames[8]), d.analysisStart, d.percentA, d.comparison.matchedPartials,
                          d.comparison.explainedEnergy, d.followed, d.present, d.presentPartials });
        if (notes.size() < 2)
            continue;
        const auto& track = rig.state->tracks[1];
        ASSERT_EQ (track.key, 2u);
        const auto& record = rig.state->noteDecisions[1];
        if (track.fitPosition == 0)
            continue;
        EXPECT_EQ (track.fitPosition, rig.state->analysis.core.candidates[64].kernelFit.position);
        EXPECT_EQ (track.sourceModel.rows[0].note, 52);
        // Checked from the analysis start up to 14112 samples after the claim, 0.32 s at 44100 Hz,
        // and not for a track that was given up.
        if (frames[0].header >= track.analysisStart && ! track.abandoned && frames[0].header - track.claimPosition <= 14112)
        {
            EXPECT_EQ (record.analysisStart, track.analysisStart);
            EXPECT_EQ (track.onsetProfile.position, track.analysisStart);
            matched = matched || record.comparison.matchedPartials >= 2;
        }
        EXPECT_EQ (rig.state->tracks[0].fitPosition, 0u) << "E3 has no pairing";
    }
    EXPECT_TRUE (matched) << "the new partials of E4 follow its profile";

    // After a reset the state decides the same input as a fresh one did.
    rig.state->Reset();
    for (uint64_t n = 0, hop = 0; n + 128 <= 31000; n += 128, ++hop)
    {
        std::vector<std::pair<uint64_t, float>> notes { { 1, 52.0f } };
        if (n + 128 > 13500)
            notes.push_back ({ 2, 64.0f });
        const auto& frames = rig.Hop (notes, tone->samples.data() + n);
        const auto& d = rig.state->noteDecisions[1];
        const auto& was = seen[hop];
        ASSERT_EQ (KeysOf (frames[8]), was.frameEight) << hop;
        ASSERT_EQ (d.analysisStart, was.analysisStart) << hop;
        ASSERT_EQ (d.percentA, was.percentA) << hop;
        ASSERT_EQ (d.comparison.matchedPartials, was.matchedPartials) << hop;
        ASSERT_EQ (d.comparison.explainedEnergy, was.explainedEnergy) << hop;
        ASSERT_EQ (d.followed, was.followed) << hop;
        ASSERT_EQ (d.present, was.present) << hop;
        ASSERT_EQ (d.presentPartials, was.presentPartials) << hop;
    }
    // Without a single followed hop the comparisons of followed and present above would prove
    // nothing.
    EXPECT_TRUE (std::any_of (seen.begin(), seen.end(), [] (const Seen& s) { return s.followed; }))
        << "the follow-up ran";
}
