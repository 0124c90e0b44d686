/*
 * Synthesises tones in sample rings and checks the model that explains a note's partials by the
 * harmonics of its octave below and up to two neighbours. FitNeighbourSources builds that model at
 * one position; the row-drop and source-test checks then evaluate it at later positions, so the
 * fit has to come first and each later result is relative to it. The solver test works on
 * hand-written numbers instead of a ring. Expected values come from the same formulas that
 * generate the tones.
 */
#include "tests/tracker_engine/decision/KernelChecks.h"
#include "tracker_engine/decision/RowDrops.h"
#include "tracker_engine/decision/SourceModel.h"
#include "tracker_engine/decision/SourceTestSets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using namespace kernel_checks;
using namespace decision73;

namespace
{
    constexpr int kRate = 44100;

    struct Partial
    {
        double hz, amplitude;
    };

    // Every partial has phase 0.3 at sample 0, so the content of the ring is fixed by frequencies
    // and amplitudes alone.
    std::unique_ptr<InputRing> Mix (const std::vector<Partial>& partials, int length)
    {
        return RingOf (length,
                       [&] (int n)
                       {
                           double sum = 0.0;
                           for (const auto& p : partials)
                               sum += p.amplitude * std::cos (2.0 * std::numbers::pi * p.hz * n / kRate + 0.3);
                           return sum;
                       });
    }

    // Harmonics 1..count of a note at 1/h.
    std::vector<Partial> NoteTone (int note, double amplitude, int count = 8)
    {
        std::vector<Partial> partials;
        // Harmonics from 0.45 · 44100 = 19845 Hz upwards are left out, which keeps the tone clear
        // of the Nyquist frequency; a high note may therefore get fewer than count.
        for (int h = 1; h <= count && h * TrueNoteHz (note) < 0.45 * kRate; ++h)
            partials.push_back ({ h * TrueNoteHz (note), amplitude / h });
        return partials;
    }

    // Joins two lists of partials, so that Mix sounds both notes together.
    std::vector<Partial> operator+ (std::vector<Partial> a, const std::vector<Partial>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    // Built afresh for each test or case, which matters where a test changes the bank's noteHz.
    struct Analysers
    {
        std::unique_ptr<HarmonicKernelBank> peaks = std::make_unique<HarmonicKernelBank> (kRate);
        std::unique_ptr<NoteGridAnalyser> motion = std::make_unique<NoteGridAnalyser> (kRate, 16);
    };
}

TEST (SourceModelTest, WithoutNeighboursOnlyTheOctaveBelowExplainsAPartial)
{
    Analysers a;
    // Note 60 over its octave below, whose odd harmonics give row 0 its peaks.
    const auto ring = Mix (NoteTone (48, 0.3) + NoteTone (60, 0.3, 6), 12000);
    const uint64_t t = 11000;

    // 2124 + 1412 + 8 = 3544 is the first position with enough samples behind it. One sample
    // earlier the fit returns position 0 and a row without a note (-1).
    const uint64_t earliest = 3 * 708 + 4 * 353 + 8;
    EXPECT_EQ (FitNeighbourSources (*a.peaks, *a.motion, 60, -1, -1, earliest - 1, *ring).position, 0u);
    EXPECT_EQ (FitNeighbourSources (*a.peaks, *a.motion, 60, -1, -1, earliest - 1, *ring).rows[0].note, -1);
    EXPECT_EQ (FitNeighbourSources (*a.peaks, *a.motion, 60, -1, -1, earliest, *ring).position, earliest);

    const auto model = FitNeighbourSources (*a.peaks, *a.motion, 60, -1, -1, t, *ring);
    EXPECT_EQ (model.position, t);
    EXPECT_EQ (model.rows[0].note, 48);
    for (int h = 1; h <= 6; ++h)
    {
        SCOPED_TRACE (h);
        const auto& fit = model.partials[static_cast<size_t> (h - 1)];
        // Harmonic h of note 60 falls on harmonic 2h of note 48, an octave lower: the third of 60
        // meets the sixth of 48. Slots 1 and 2 belong to the neighbours, and 0 there means no
        // source.
        EXPECT_EQ (fit.harmonic[0], 2 * h);
        EXPECT_EQ (fit.prior[0], 0.16f);
        EXPECT_EQ (fit.harmonic[1], 0);
        EXPECT_EQ (fit.harmonic[2], 0);
        // A steady partial is what the nominal rotation predicts: the source follows it.
        EXPECT_GT (fit.consistency, 0.95f);
        EXPECT_LT (std::abs (fit.amplitude[0] - fit.latestValue), 0.01f * std::abs (fit.latestValue));
    }

    // A partial that starts inside the newest window is not what the older ones predict.
    const auto late = RingOf (12000, [] (int n) { return n >= 10800 ? 0.3 * std::cos (2.0 * std::numbers::pi * TrueNoteHz (60) * n / kRate) : 0.0; });
    // The tone begins at 10800, just 200 samples before t, so the earlier observations hold
    // silence and consistency must be low.
    EXPECT_LT (FitNeighbourSources (*a.peaks, *a.motion, 60, -1, -1, t, *late).partials[0].consistency, 0.5f);
    EXPECT_EQ (FitNeighbourSources (*a.peaks, *a.motion, 48, -1, -1, t, *ring).partials[0].harmonic[0], 0)
        << "the octave below note 48 has no kernels";
}

TEST (SourceModelTest, ANeighbourHarmonicEntersUpTo118HzAway)
{
    struct Case
    {
        float neighbourHz;
        bool enters;
    };
    // The distance to 440 Hz is 118.0 for the first case and 118.1 for the second, so the limit
    // itself still counts.
    for (const Case c : { Case { 322.0f, true }, Case { 321.9f, false } })
    {
        SCOPED_TRACE (c.neighbourHz);
        Analysers a;
        // The limit is tested to a tenth of a hertz, so the partial's own frequency has to be
        // exact.
        ASSERT_EQ (a.peaks->noteHz[69], 440.0f);
        // Note 64 keeps its kernels at its own frequency; only the distance rule sees it elsewhere.
        a.peaks->noteHz[64] = c.neighbourHz;
        const auto ring = Mix (NoteTone (69, 0.3, 6) + NoteTone (64, 0.3, 1), 12000);
        const auto model = FitNeighbourSources (*a.peaks, *a.motion, 69, 64, -1, 11000, *ring);
        // Without a peak in this row the harmonic could be absent for another reason than
        // distance, and the second case would prove nothing.
        ASSERT_NE (model.rows[1].entries[0].harmonic, 0) << "neighbour A's row has a peak";
        const auto& fit = model.partials[0];
        EXPECT_EQ (fit.harmonic[1], c.enters ? 1 : 0);
        if (c.enters)
        {
            EXPECT_FLOAT_EQ (fit.prior[1], 1.02f);
        }
        EXPECT_EQ (fit.harmonic[2], 0);
    }
}

TEST (SourceModelTest, TheSolverStartsFromTheNewestObservation)
{
    SourceFit fit;
    // Just the first source takes part: harmonic 0 marks the other two as absent.
    fit.harmonic = { 2, 0, 0 };
    fit.prior = { 0.16f, 0.0f, 0.0f };
    // A newest basis value of 0.18 or less is not divided by.
    const std::array<std::array<std::complex<float>, 3>, 2> weak { { { { 0.1f, 0.0f } }, { { 0.18f, 0.0f } } } };
    const std::array<std::complex<float>, 2> y { { { 0.0f, 0.0f }, { 0.5f, 0.0f } } };
    // With a zero basis the sweeps only draw towards the start: the start stands.
    const std::array<std::array<std::complex<float>, 3>, 2> none {};
    EXPECT_EQ (SolveSourceAmplitudes (fit, none.data(), y.data(), 2)[0], std::complex<float> (0.5f, 0.0f));
    const auto solved = SolveSourceAmplitudes (fit, weak.data(), y.data(), 2);
    // Each sweep: (0.16·0.5 + 0.6·0.18·0.5) / (0.16 + 0.5·0.01 + 0.6·0.0324).
    EXPECT_NEAR (solved[0].real(), (0.08 + 0.054) / (0.16 + 0.005 + 0.01944), 1e-6);
    // An absent source gets amplitude zero.
    EXPECT_EQ (solved[1], std::complex<float>());
}

TEST (RowDropsTest, ARowThatHalvesWithin32msDrops)
{
    struct Case
    {
        double fall;
        bool drops;
    };
    // A fall to exactly half counts as a drop, one to 0.502 does not.
    for (const Case c : { Case { 0.5, true }, Case { 0.502, false }, Case { 1.0, false } })
    {
        SCOPED_TRACE (c.fall);
        Analysers a;
        // Note 57 falling by c.fall per 32 ms, at 0.4 when the model is built at p.
        const uint64_t p = 8000;
        // 1411 samples are 32 ms at 44100 Hz. The exponent is zero at sample 8000, hence 0.4
        // there.
        const auto ring = RingOf (14000, [&] (int n) {
            return 0.4 * std::pow (c.fall, (n - 8000.0) / 1411.0) * std::cos (2.0 * std::numbers::pi * TrueNoteHz (57) * n / kRate);
        });
        const auto model = FitNeighbourSources (*a.peaks, *a.motion, 69, -1, -1, p, *ring);
        // Note 57 is the octave below 69 and must have its fundamental in the row, or the gains
        // below would follow nothing.
        ASSERT_EQ (model.rows[0].note, 57);
        ASSERT_EQ (model.rows[0].entries[0].harmonic, 1);
        // By 10000 the halving tone is down to about 0.37 of its level at the model, but the test
        // compares with 32 ms earlier, where the ratio is 0.5.
        EXPECT_EQ (DetectRowDrops (*a.peaks, model, 10000, *ring), c.drops ? 1 : 0);
        EXPECT_EQ (RowGainAt (*a.peaks, model, model.rows[0], p, *ring), 1.0f);
        // Here the point 32 ms earlier is the model's own position.
        EXPECT_EQ (DetectRowDrops (*a.peaks, model, p + 1411, *ring), c.drops ? 1 : 0) << "g0 is 1 at the model";
    }
}

TEST (RowDropsTest, AVanishedRowClampsAndNoLongerDrops)
{
    Analysers a;
    const auto ring = RingOf (14000, [] (int n) { return n < 8000 ? 0.4 * std::cos (2.0 * std::numbers::pi * TrueNoteHz (57) * n / kRate) : 0.0; });
    const auto model = FitNeighbourSources (*a.peaks, *a.motion, 69, -1, -1, 7000, *ring);
    ASSERT_NE (model.rows[0].entries[0].harmonic, 0);
    // The tone ended at 8000, so the gain sits on its floor of exp(-4), about 0.018, instead of
    // falling to zero.
    EXPECT_FLOAT_EQ (RowGainAt (*a.peaks, model, model.rows[0], 13000, *ring), std::exp (-4.0f));
    // 32 ms before 13900 is 12489, also at the floor, so the ratio is 1. For 9000 it is 7589,
    // where the tone still sounds.
    EXPECT_EQ (DetectRowDrops (*a.peaks, model, 13900, *ring), 0) << "already gone 32 ms earlier";
    EXPECT_EQ (DetectRowDrops (*a.peaks, model, 9000, *ring), 1) << "gone within the last 32 ms";
    EXPECT_EQ (model.rows[1].entries[0].harmonic, 0);
}

TEST (SourceTestSetsTest, TheBlendMovesTowardsTheSourcesAsFarAsTheModelProvedItself)
{
    Analysers a;
    // Note 60 over its octave below: row 0 has peaks at the odd harmonics of note 48.
    const auto ring = Mix (NoteTone (48, 0.3) + NoteTone (60, 0.2, 6), 16000);
    // Motion and model are both fitted at start; t lies 5 · 708 = 3540 samples later, past the
    // earliest permitted distance.
    const uint64_t start = 8000;
    const uint64_t t = start + 5 * 708;
    const auto motion = FitPartialMotion (*a.motion, 60, -1, -1, start, *ring);
    auto model = FitNeighbourSources (*a.peaks, *a.motion, 60, -1, -1, start, *ring);
    ASSERT_NE (motion.position, 0u);
    ASSERT_NE (model.rows[0].entries[0].harmonic, 0);

    // 3291 / 708 = 4.648, just short of the limit, and the result comes back empty with no strong
    // peaks.
    EXPECT_EQ (EvaluateSourceTests (*a.peaks, *a.motion, motion, model, -1, -1, start + 3291, *ring).strongPeaks, 0)
        << "4.65 spans after the model at the earliest";
    // A default PartialMotion, with no fit behind it, also gives an empty result.
    EXPECT_EQ (EvaluateSourceTests (*a.peaks, *a.motion, PartialMotion {}, model, -1, -1, t, *ring).strongPeaks, 0);

    // Consistency times match at most 0.13: the refit set stands.
    for (auto& fit : model.partials)
        fit.consistency = 0.13f;
    auto sets = EvaluateSourceTests (*a.peaks, *a.motion, motion, model, -1, -1, t, *ring);
    EXPECT_EQ (sets.strongPeaks, model.strongPeaks);
    int present = 0;
    for (size_t h = 0; h < 6; ++h)
    {
        present += sets.refit[h].noise > 0.0f ? 1 : 0;
        EXPECT_EQ (sets.sourceBlend[h].baseline, sets.refit[h].baseline);
        EXPECT_EQ (sets.sourceBlend[h].scale, sets.refit[h].scale);
    }
    // Positive noise marks a harmonic that has a refit. The later loop skips the others, so too
    // few would leave it checking almost nothing.
    ASSERT_GT (present, 3);
    EXPECT_NEAR (sets.modelScore, 0.13f, 0.002f);

    // Consistency 0.77 with a steady row (match 1): the baseline is the sources' prediction.
    const double seconds = static_cast<double> (t - start) / kRate;
    for (size_t h = 0; h < 6; ++h)
    {
        model.partials[h].consistency = 0.77f;
        // Replaces the fitted amplitudes by a known 0.1 for the octave below and nothing for the
        // neighbours, so the prediction can be written down.
        model.partials[h].amplitude = { { { 0.1f, 0.0f }, {}, {} } };
    }
    sets = EvaluateSourceTests (*a.peaks, *a.motion, motion, model, -1, -1, t, *ring);
    EXPECT_NEAR (sets.modelScore, 0.77f, 0.01f);
    for (size_t h = 0; h < 6; ++h)
    {
        if (! (sets.refit[h].noise > 0.0f))
            continue;
        const auto rowHz = static_cast<double> (a.peaks->noteHz[48]);
        // The amplitude set at start turns by harmonic 2(h + 1) of note 48 over the 3540 samples
        // to t; h counts from 0, so the first partial uses harmonic 2.
        const auto expected = std::polar (0.1, 2.0 * static_cast<double> (h + 1) * 2.0 * std::numbers::pi * rowHz * seconds);
        EXPECT_LT (std::abs (std::complex<double> (sets.sourceBlend[h].baseline) - expected), 0.005) << h;
    }

    // Without a peak in row 0 nothing moves, whatever the consistency.
    model.rows[0].entries = {};
    sets = EvaluateSourceTests (*a.peaks, *a.motion, motion, model, -1, -1, t, *ring);
    for (size_t h = 0; h < 6; ++h)
        EXPECT_EQ (sets.sourceBlend[h].baseline, sets.refit[h].baseline);
}
