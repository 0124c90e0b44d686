#include "tests/tracker_engine/decision/KernelChecks.h"
#include "tracker_engine/decision/DeviationSummary.h"
#include "tracker_engine/decision/HarmonicPeaks.h"
#include "tracker_engine/decision/LeakagePlan.h"
#include "tracker_engine/decision/NoteGridAnalyser.h"
#include "tracker_engine/decision/PartialBins.h"
#include "tracker_engine/decision/PartialMotion.h"
#include "tracker_engine/decision/PartialPrediction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

using namespace kernel_checks;
using namespace decision73;

namespace
{

    struct Component
    {
        double hz, amplitude, phase;
        // Level factor per span of the grid (1: steady), and an extra turn per span in radians.
        double decayPerSpan = 1.0;
        double turnPerSpan = 0.0;
    };

    std::unique_ptr<InputRing> Mix (const std::vector<Component>& components, int rate, int length, int span = 708)
    {
        return RingOf (length,
                       [&] (int n)
                       {
                           double sum = 0.0;
                           for (const auto& c : components)
                               sum += c.amplitude * std::pow (c.decayPerSpan, static_cast<double> (n) / span)
                                      * std::cos (2.0 * std::numbers::pi * c.hz * n / rate + c.phase + c.turnPerSpan * n / span);
                           return sum;
                       });
    }

    // What a clean partial measures as: half its amplitude, smoothed, with its phase at the window's middle sample.
    std::complex<double> ExpectedBin (const Component& c, int rate, const NoteGrid& grid, uint64_t position)
    {
        const double middle = static_cast<double> (position) - 2.0 - 4.0 * grid.Centre();
        return std::polar (0.5 * c.amplitude * SmoothingGain (c.hz, rate), 2.0 * std::numbers::pi * c.hz * middle / rate + c.phase);
    }

    double RelativeError (std::complex<float> measured, std::complex<double> expected)
    {
        return std::abs (std::complex<double> (measured) - expected) / std::abs (expected);
    }
}

TEST (DeviationSummaryTest, GatesWeightsAndRelativeDeviation)
{
    const std::array<std::complex<float>, 6> none {};
    const auto empty = SummarizeDeviation (PartialComparisons {}, none);
    EXPECT_EQ (empty.usable, 0);
    EXPECT_EQ (empty.agreeing, 0);
    EXPECT_EQ (empty.rising, 0);
    EXPECT_EQ (empty.snrSum, 0.0f);
    EXPECT_EQ (empty.peak, 0.0f);
    EXPECT_EQ (empty.projection, 1.0f);
    EXPECT_EQ (empty.residual, 2.0f);
    EXPECT_EQ (empty.absProjection, 2.0f);

    // Too small a scale, or too little above its noise: not used.
    PartialComparisons gated {};
    gated[0] = { { 0.0f, 0.0f }, { 0.0003f, 0.0f }, 1e-6f };
    gated[1] = { { 0.0f, 0.0f }, { 0.0149f, 0.0f }, 0.01f };
    const auto skipped = SummarizeDeviation (gated, { std::complex<float> (1.0f, 0.0f), { 1.0f, 0.0f }, {}, {}, {}, {} });
    EXPECT_EQ (skipped.usable, 0);
    EXPECT_EQ (skipped.projection, 1.0f);

    // The measured value lies one scale beyond the baseline: a rising partial, deviating by its whole scale.
    PartialComparisons one {};
    one[2] = { { 0.1f, -0.2f }, { 0.03f, 0.04f }, 0.001f };
    std::array<std::complex<float>, 6> measured {};
    measured[2] = one[2].baseline + one[2].scale;
    const auto rising = SummarizeDeviation (one, measured);
    EXPECT_EQ (rising.usable, 1);
    EXPECT_EQ (rising.rising, 1);
    EXPECT_EQ (rising.agreeing, 0);
    EXPECT_NEAR (rising.projection, 1.0f, 1e-6);
    EXPECT_NEAR (rising.residual, 1.0f, 1e-6);
    EXPECT_NEAR (rising.absProjection, 1.0f, 1e-6);
    EXPECT_NEAR (rising.snrSum, 16.0f, 1e-6);
    EXPECT_NEAR (rising.peak, 0.05f, 1e-7);

    // A partial 40 times above its noise weighs 2.5 and counts 16; one 3 times above weighs 1 and counts 3. The
    // first deviates along its scale by 1, the second agrees with its baseline.
    PartialComparisons two {};
    two[0] = { { 0.0f, 0.0f }, { 0.04f, 0.0f }, 0.001f };
    two[1] = { { 0.2f, 0.0f }, { 0.0f, 0.003f }, 0.001f };
    const auto weighed = SummarizeDeviation (two, { std::complex<float> (0.04f, 0.0f), { 0.2f, 0.0f }, {}, {}, {}, {} });
    EXPECT_EQ (weighed.usable, 2);
    EXPECT_EQ (weighed.agreeing, 1);
    EXPECT_EQ (weighed.rising, 1);
    EXPECT_NEAR (weighed.snrSum, 19.0f, 1e-5);
    EXPECT_NEAR (weighed.projection, 2.5f / 3.5f, 1e-5);
}

TEST (LeakagePlanTest, PointsVariancesAndUsability)
{
    const auto analyser = std::make_unique<NoteGridAnalyser> (44100, 16);
    const auto& grid = analyser->grid;

    // Alone, a partial keeps the prior variances k(0) ± k(2F): usable unless its mirror image lies in the main lobe.
    for (const float hz : { 10.0f, 30.0f, 200.0f, 440.0f })
    {
        SCOPED_TRACE (hz);
        const auto plan = BuildLeakagePlan (hz, grid, -1, -1);
        EXPECT_EQ (plan.pointCount, 0);
        const float mirror = LeakageKernel (grid, 2.0f * hz);
        EXPECT_FLOAT_EQ (plan.evenVariance, LeakageKernel (grid, 0.0f) + mirror);
        EXPECT_FLOAT_EQ (plan.oddVariance, LeakageKernel (grid, 0.0f) - mirror);
        EXPECT_EQ (plan.usable, LeakageKernel (grid, 0.0f) - std::abs (mirror) > 0.22f);
    }
    EXPECT_FALSE (BuildLeakagePlan (10.0f, grid, -1, -1).usable);
    EXPECT_TRUE (BuildLeakagePlan (440.0f, grid, -1, -1).usable);

    // A neighbour above the partial offers its first two harmonics.
    const auto above = BuildLeakagePlan (grid.noteHz[60], grid, 64, -1);
    ASSERT_EQ (above.pointCount, 2);
    EXPECT_EQ (above.pointHarmonic[0], 0);
    EXPECT_EQ (above.pointHarmonic[1], 1);
    EXPECT_FLOAT_EQ (above.pointFrequency[1], 2.0f * grid.noteHz[64]);

    // Far above a neighbour, its harmonics 29 and 30.
    const auto high = BuildLeakagePlan (1500.0f, grid, 12, -1);
    ASSERT_EQ (high.pointCount, 2);
    EXPECT_EQ (high.pointHarmonic[0], 28);
    EXPECT_EQ (high.pointHarmonic[1], 29);

    // Neighbours an octave apart share harmonics: the shared one enters once.
    const auto octave = BuildLeakagePlan (500.0f, grid, 57, 45);
    ASSERT_EQ (octave.pointCount, 3);
    EXPECT_EQ (octave.pointRow[2], 1);
    EXPECT_NEAR (octave.pointFrequency[2], 5.0f * grid.noteHz[45], 1e-3);

    // Within 0.65 bins of a neighbour harmonic the partial cannot be measured.
    EXPECT_FALSE (BuildLeakagePlan (2.0f * grid.noteHz[60], grid, 72, -1).usable);
    EXPECT_FALSE (BuildLeakagePlan (grid.noteHz[64] + 40.0f, grid, 64, -1).usable);
    EXPECT_TRUE (BuildLeakagePlan (grid.noteHz[64] + 42.0f, grid, 64, -1).usable);

    // The kernel is even in the distance and ends at 1200 Hz.
    EXPECT_EQ (LeakageKernel (grid, -37.5f), LeakageKernel (grid, 37.5f));
    EXPECT_EQ (LeakageKernel (grid, 1200.0f), 0.0f);
    EXPECT_EQ (LeakageKernel (grid, 5000.0f), 0.0f);
    EXPECT_NEAR (LeakageKernel (grid, 10.5f), 0.5f * (grid.response[10] + grid.response[11]), 1e-7);
}

// A clean partial measures as half its amplitude with its phase at the window's middle; neighbours sounding beside
// it are taken out when they are named.
TEST (PartialBinsTest, ClearsNeighbourLeakage)
{
    for (const int rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        auto analyser = std::make_unique<NoteGridAnalyser> (rate, 16);
        auto& grid = analyser->grid;
        const int span = analyser->spanSamples;
        const auto f = [] (int note) { return TrueNoteHz (note); };

        // Alone: each partial of note 57 on its own, and note 30, whose mirror image at -46 Hz leaks into its bin.
        struct Alone
        {
            int note, h;
        };
        for (const Alone a : { Alone { 57, 1 }, Alone { 57, 2 }, Alone { 57, 3 }, Alone { 57, 4 }, Alone { 57, 5 },
                               Alone { 57, 6 }, Alone { 30, 1 } })
        {
            SCOPED_TRACE (::testing::Message() << a.note << "/" << a.h);
            const Component partial { a.h * f (a.note), 0.3, 0.7 * a.h };
            const auto ring = Mix ({ partial }, rate, 6000, span);
            const auto bins = MeasurePartialBins (grid, a.note, -1, -1, 5000, *ring);
            EXPECT_FLOAT_EQ (bins.noise[static_cast<size_t> (a.h - 1)], 0.00016f);
            EXPECT_LT (RelativeError (bins.value[static_cast<size_t> (a.h - 1)], ExpectedBin (partial, rate, grid, 5000)), 2e-3);
        }

        // Note 60 beside notes 64 and 67, each sounding its first two harmonics: partial 1 of 60 lies 68 Hz from
        // 64's fundamental, well inside the window's main lobe.
        const Component own { f (60), 0.3, 0.4 };
        const std::vector<Component> chord { own, { f (64), 0.5, 1.0 }, { 2 * f (64), 0.2, 2.0 }, { f (67), 0.4, -1.0 },
                                             { 2 * f (67), 0.1, 0.5 } };
        const auto ring = Mix (chord, rate, 6000, span);
        const auto expected = ExpectedBin (own, rate, grid, 5000);
        const auto named = MeasurePartialBins (grid, 60, 64, 67, 5000, *ring);
        EXPECT_GT (named.noise[0], 0.00016f);
        EXPECT_LT (RelativeError (named.value[0], expected), 0.02);
        const auto unnamed = MeasurePartialBins (grid, 60, -1, -1, 5000, *ring);
        EXPECT_GT (RelativeError (unnamed.value[0], expected), 0.2);
    }
}

TEST (PartialBinsTest, PlansFollowTheNeighbourPair)
{
    auto analyser = std::make_unique<NoteGridAnalyser> (44100, 16);
    auto& grid = analyser->grid;
    const Component own { TrueNoteHz (60), 0.3, 0.4 };
    const auto ring = Mix ({ own, { 2.0 * TrueNoteHz (60), 0.2, 0.1 } }, 44100, 6000);

    // Partial 2 of note 60 coincides with note 72: absent; partial 1 is still measured.
    const auto octave = MeasurePartialBins (grid, 60, 72, -1, 5000, *ring);
    EXPECT_EQ (octave.noise[1], 0.0f);
    EXPECT_EQ (octave.value[1], std::complex<float> ());
    EXPECT_GT (octave.noise[0], 0.0f);

    // The same pair reuses its plans (seen through a plan changed in place); another B rebuilds all six.
    auto& cache = grid.noteStates[60];
    const auto first = MeasurePartialBins (grid, 60, 67, 64, 5000, *ring);
    cache.plans[1].evenVariance *= 2.0f;
    const auto reused = MeasurePartialBins (grid, 60, 67, 64, 5000, *ring);
    EXPECT_FLOAT_EQ (reused.value[0].real(), 0.5f * first.value[0].real());
    EXPECT_FLOAT_EQ (reused.value[0].imag(), first.value[0].imag());
    const auto rebuilt = MeasurePartialBins (grid, 60, 67, 65, 5000, *ring);
    EXPECT_EQ (cache.neighbourB, 65);
    EXPECT_LT (RelativeError (rebuilt.value[0], ExpectedBin (own, 44100, grid, 5000)), 0.02);
    const auto back = MeasurePartialBins (grid, 60, 67, 64, 5000, *ring);
    EXPECT_EQ (back.value[0], first.value[0]);
}

TEST (PartialBinsTest, WindowAcrossTheRingEndReadsOn)
{
    auto analyser = std::make_unique<NoteGridAnalyser> (48000, 16);
    const Component partial { 3.0 * TrueNoteHz (62), 0.25, 1.3 };
    const auto ring = Mix ({ partial }, 48000, 33200);
    for (const uint64_t position : { uint64_t { 32768 + 300 }, uint64_t { 32768 + 5 }, uint64_t { 33100 } })
    {
        const auto bins = MeasurePartialBins (analyser->grid, 62, -1, -1, position, *ring);
        EXPECT_LT (RelativeError (bins.value[2], ExpectedBin (partial, 48000, analyser->grid, position)), 2e-3) << position;
    }
}

TEST (PartialMotionTest, TurnAndDecayPerSpan)
{
    struct Case
    {
        const char* name;
        int rate, note, partial;
        double decayPerSpan, turnPerSpan;
        float expectedDecay;
        // 0: no turn beyond the nominal; +1 / -1: clamped at the tolerance.
        int drift;
    };
    const Case cases[] {
        { "decaying 0.9", 44100, 57, 1, 0.9, 0.0, std::log (0.9f), 0 },
        { "decaying 0.9, partial 4", 48000, 64, 4, 0.9, 0.0, std::log (0.9f), 0 },
        { "steady", 44100, 70, 2, 1.0, 0.0, 0.0f, 0 },
        { "growing", 48000, 52, 3, 1.2, 0.0, 0.05f, 0 },
        { "dying", 44100, 60, 1, 0.5, 0.0, -0.29f, 0 },
        { "sharp", 44100, 49, 1, 1.0, 1.0, 0.0f, 1 },
        { "flat", 48000, 55, 1, 1.0, -1.0, 0.0f, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto analyser = std::make_unique<NoteGridAnalyser> (c.rate, 16);
        const int span = analyser->spanSamples;
        const Component component { c.partial * TrueNoteHz (c.note), 0.5, 0.2, c.decayPerSpan, c.turnPerSpan };
        const auto ring = Mix ({ component }, c.rate, 8000, span);

        EXPECT_EQ (FitPartialMotion (*analyser, c.note, -1, -1, 3 * span + 2, *ring).position, 0u);
        const auto motion = FitPartialMotion (*analyser, c.note, -1, -1, 3 * span + 3, *ring);
        EXPECT_EQ (motion.position, static_cast<uint64_t> (3 * span + 3));
        const uint64_t position = 7000;
        const auto fitted = FitPartialMotion (*analyser, c.note, -1, -1, position, *ring);
        const auto& entry = fitted.partials[static_cast<size_t> (c.partial - 1)];
        const float tolerance = analyser->phaseSteps[static_cast<size_t> (c.note - 49)][static_cast<size_t> (c.partial - 1)].weight;
        EXPECT_NEAR (entry.logDecay, c.expectedDecay, 2e-3);
        EXPECT_NEAR (entry.phaseDrift, c.drift * tolerance, 2e-3);
        if (c.drift == 0 && c.decayPerSpan >= 0.9 && c.decayPerSpan <= 1.0)
        {
            EXPECT_LT (entry.residual, 2e-3 * std::abs (entry.latest));
            EXPECT_GT (entry.coherence, 0.995f);
        }
        for (int h = 1; h <= 6; ++h)
        {
            if (h != c.partial)
            {
                EXPECT_LT (std::abs (fitted.partials[static_cast<size_t> (h - 1)].latest), 0.02f * std::abs (entry.latest)) << h;
            }
        }
    }
}

namespace
{
    // Windows that follow a motion model exactly, plus an optional new component with a motion of its own: the raw
    // bins at evaluation - 2, - 1 and 0 spans and at evaluation + lookAhead spans.
    struct Scenario
    {
        std::array<PartialBins, 3> older {};
        PartialBins newest;
    };

    std::complex<float> Factor (float logLevel, float angle)
    {
        const float level = logLevel < -2.5f ? 0.082085f : std::exp (std::min (logLevel, 0.42f));
        return std::polar (level, angle);
    }

    Scenario Windows (const NoteGridAnalyser& analyser, int note, const PartialMotion& motion, uint64_t evaluation,
                      int lookAhead, std::complex<float> fresh, float freshDecay, float freshDrift)
    {
        Scenario scenario;
        const float spans = static_cast<float> (evaluation - motion.position) / static_cast<float> (analyser.spanSamples);
        for (size_t h = 0; h < 6; ++h)
        {
            const auto& step = analyser.phaseSteps[static_cast<size_t> (note - 49)][h];
            const auto& entry = motion.partials[h];
            const auto model = entry.latest * std::polar (1.0f, spans * step.phase) * Factor (spans * entry.logDecay, spans * entry.phaseDrift);
            for (int k = -2; k <= lookAhead; ++k)
            {
                const auto value = std::polar (1.0f, static_cast<float> (k) * step.phase)
                                   * (model * Factor (k * entry.logDecay, k * entry.phaseDrift) + fresh * Factor (k * freshDecay, k * freshDrift));
                auto& bins = k <= 0 ? scenario.older[static_cast<size_t> (k + 2)] : scenario.newest;
                if (k > 0 && k != lookAhead)
                    continue;
                bins.value[h] = value;
                bins.noise[h] = 0.00016f;
            }
        }
        return scenario;
    }

    PartialMotion SteadyMotion (float decay)
    {
        PartialMotion motion;
        motion.position = 10000;
        for (size_t h = 0; h < 6; ++h)
            motion.partials[h] = { std::polar (0.2f / (h + 1), 0.5f * h), 0.01f * h, decay, 0.0f, 1.0f };
        return motion;
    }
}

TEST (PartialPredictionTest, ContinuationAndNewComponent)
{
    const auto analyser = std::make_unique<NoteGridAnalyser> (44100, 16);
    const int span = analyser->spanSamples;
    const int note = 62;
    const auto motion = SteadyMotion (-0.05f);
    const uint64_t evaluation = motion.position + 5 * span;

    // Windows that follow the motion: nothing new, the baseline is the model carried on.
    const auto exact = Windows (*analyser, note, motion, evaluation, 2, {}, 0.0f, 0.0f);
    const auto continued = PredictPartials (*analyser, note, motion, evaluation, 2, exact.older, exact.newest);
    for (size_t h = 0; h < 6; ++h)
    {
        SCOPED_TRACE (h);
        const auto& refit = continued.refit[h];
        EXPECT_LT (std::abs (refit.scale), 1e-3 * std::abs (exact.newest.value[h]));
        EXPECT_LT (std::abs (refit.baseline - exact.newest.value[h]), 0.01 * std::abs (exact.newest.value[h]));
        EXPECT_GT (refit.noise, 0.0f);
        EXPECT_EQ (continued.reference.value[h], exact.newest.value[h]);
    }
    const auto steady = SummarizeDeviation (continued.refit, continued.reference.value);
    EXPECT_EQ (steady.rising, 0);

    // A new component twice the old level, present in all three windows: the newest window deviates from the
    // baseline by the whole new component.
    const auto struck = Windows (*analyser, note, motion, evaluation, 2, std::polar (0.4f, 1.0f), -0.1f, 0.05f);
    const auto refit = PredictPartials (*analyser, note, motion, evaluation, 2, struck.older, struck.newest);
    const auto summary = SummarizeDeviation (refit.refit, refit.reference.value);
    EXPECT_EQ (summary.usable, 6);
    EXPECT_NEAR (summary.projection, 1.0f, 0.03f);
    EXPECT_NEAR (summary.residual, 1.0f, 0.03f);

    // Not until 2.6 spans after the fit.
    const uint64_t first = motion.position + static_cast<uint64_t> (2.6 * span);
    for (const uint64_t at : { first - 1, first })
    {
        const auto windows = Windows (*analyser, note, motion, at, 2, std::polar (0.4f, 1.0f), 0.0f, 0.0f);
        const auto early = PredictPartials (*analyser, note, motion, at, 2, windows.older, windows.newest);
        EXPECT_EQ (early.refit[0].noise > 0.0f, at == first) << at;
    }
    PartialMotion unfitted;
    EXPECT_EQ (PredictPartials (*analyser, note, unfitted, evaluation, 2, exact.older, exact.newest).refit[0].noise, 0.0f);
}

TEST (PartialPredictionTest, StrongDecayStopsAtTheFloorFactor)
{
    const auto analyser = std::make_unique<NoteGridAnalyser> (48000, 16);
    const int note = 70;
    const auto motion = SteadyMotion (-1.3f);
    const uint64_t evaluation = motion.position + 3 * analyser->spanSamples;
    const auto windows = Windows (*analyser, note, motion, evaluation, 2, {}, 0.0f, 0.0f);
    const auto prediction = PredictPartials (*analyser, note, motion, evaluation, 2, windows.older, windows.newest);
    // Two spans at -1.3 fall below e^-2.5: the old component is carried on at 0.082085, not e^-2.6 = 0.0743.
    for (size_t h = 0; h < 6; ++h)
        EXPECT_NEAR (std::abs (prediction.refit[h].baseline) / std::abs (windows.older[2].value[h]), 0.082085, 2e-3) << h;
}

TEST (HarmonicPeaksTest, CleanHarmonicsStrongestFirst)
{
    auto bank = std::make_unique<HarmonicKernelBank> (44100);
    // Note 57 (220 Hz) with harmonic 3 strongest; scores fall with the square root of the harmonic number, so
    // harmonic 1 at 0.1 ranks above harmonic 5 at 0.2.
    const double levels[] { 0.0, 0.1, 0.05, 0.3, 0.02, 0.2, 0.01, 0.01, 0.01, 0.01, 0.01 };
    std::vector<Component> row;
    for (int k = 1; k <= 10; ++k)
        row.push_back ({ k * TrueNoteHz (57), levels[k], 0.3 * k });
    const auto ring = Mix (row, 44100, 8000);

    const auto alone = FindHarmonicPeaks (*bank, 57, { 57, -1, -1, 30 }, 6000, *ring);
    EXPECT_EQ (alone.note, 57);
    EXPECT_EQ (alone.entries[0].harmonic, 3);
    EXPECT_EQ (alone.entries[1].harmonic, 1);
    EXPECT_EQ (alone.entries[2].harmonic, 5);
    const double expected = 0.5 * 0.3 * SmoothingGain (3 * TrueNoteHz (57), 44100) / std::sqrt (3.0);
    EXPECT_NEAR (alone.entries[0].score / expected, 1.0, 2e-3);

    // A neighbour note whose harmonics land exactly 58 Hz from harmonic 3 lets it in at weight 0.255; at 57.9 Hz
    // it is out.
    bank->noteHz[40] = static_cast<float> (3 * TrueNoteHz (57) + 58.0);
    const auto near = FindHarmonicPeaks (*bank, 57, { 57, 40, -1, -1 }, 6000, *ring);
    ASSERT_EQ (near.entries[2].harmonic, 3);
    EXPECT_NEAR (near.entries[2].score / expected, 12.0 / 47.0, 2e-3);
    bank->noteHz[40] = static_cast<float> (3 * TrueNoteHz (57) + 57.9);
    const auto out = FindHarmonicPeaks (*bank, 57, { 57, 40, -1, -1 }, 6000, *ring);
    for (const auto& entry : out.entries)
        EXPECT_NE (entry.harmonic, 3);

    // Note 78 at 44.1 kHz has no harmonic above 4630.5 Hz, however strong.
    const auto high = Mix ({ { 7 * TrueNoteHz (78), 0.8, 0.0 }, { 2 * TrueNoteHz (78), 0.01, 0.0 } }, 44100, 8000);
    const auto top = FindHarmonicPeaks (*bank, 78, { 78, -1, -1, -1 }, 6000, *high);
    EXPECT_EQ (top.entries[0].harmonic, 2);
    EXPECT_EQ (FindHarmonicPeaks (*bank, 36, { 36, -1, -1, -1 }, 6000, *ring).entries[0].harmonic, 0);
}

TEST (HarmonicPeaksTest, RowMotionGainAndShift)
{
    struct Case
    {
        double gain, shiftPerHarmonic;
        float expectedShift;
        float tolerance;
    };
    // The fit leans a little towards no shift, by up to half a grid step.
    const Case cases[] { { 2.0, 0.3, 0.3f, 0.026f }, { 0.5, -0.7, -0.7f, 0.026f }, { 1.0, 0.0, 0.0f, 0.005f },
                         { 1.0, 2.0, 1.664f, 1e-6f } };
    const int rate = 48000;
    const int change = 5000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shiftPerHarmonic);
        auto bank = std::make_unique<HarmonicKernelBank> (rate);
        const double f = TrueNoteHz (50);
        const auto ring = RingOf (12000,
                                  [&] (int n)
                                  {
                                      double sum = 0.0;
                                      for (int k = 1; k <= 4; ++k)
                                      {
                                          const double level = n < change ? 0.1 : 0.1 * c.gain;
                                          const double turn = n < change ? 0.0 : c.shiftPerHarmonic * k;
                                          sum += level / k * std::cos (2.0 * std::numbers::pi * k * f * n / rate + 0.4 * k + turn);
                                      }
                                      return sum;
                                  });
        const uint64_t before = 4500;
        const uint64_t after = 9000;
        const auto peaks = FindHarmonicPeaks (*bank, 50, { 50, -1, -1, -1 }, before, *ring);
        ASSERT_NE (peaks.entries[2].harmonic, 0);
        const auto motion = EstimateRowMotion (*bank, peaks, before, after, *ring);
        EXPECT_NEAR (motion.gain, c.gain, 0.01 * c.gain);
        EXPECT_NEAR (motion.shift, c.expectedShift, c.tolerance);
        EXPECT_GT (motion.match, 0.5f);

        const auto still = EstimateRowMotion (*bank, peaks, before, before, *ring);
        EXPECT_EQ (still.gain, 1.0f);
        EXPECT_EQ (still.shift, 0.0f);
        EXPECT_EQ (still.match, 1.0f);
    }
    auto bank = std::make_unique<HarmonicKernelBank> (rate);
    const auto none = EstimateRowMotion (*bank, HarmonicPeaks {}, 100, 9000, *RingOf (10, [] (int) { return 0.0; }));
    EXPECT_EQ (none.gain, 1.0f);
    EXPECT_EQ (none.match, 0.0f);
}

TEST (HarmonicPeaksTest, BinCacheHoldsOnlyTheCurrentGeneration)
{
    auto bank = std::make_unique<HarmonicKernelBank> (44100);
    auto ring = Mix ({ { TrueNoteHz (57), 0.3, 0.0 } }, 44100, 8000);
    const uint64_t earliest = 4 * 353 + 4;
    EXPECT_EQ (MeasureHarmonicBin (*bank, 57, 1, earliest - 1, *ring), std::complex<float> ());
    for (const auto& entry : bank->notes[57][1].cache)
        EXPECT_EQ (entry.position, 0u);
    EXPECT_NE (MeasureHarmonicBin (*bank, 57, 1, earliest, *ring), std::complex<float> ());

    const uint64_t position = 6000;
    const auto first = MeasureHarmonicBin (*bank, 57, 1, position, *ring);
    EXPECT_LT (RelativeError (first, std::polar (0.15 * SmoothingGain (TrueNoteHz (57), 44100),
                                                 2.0 * std::numbers::pi * TrueNoteHz (57) * (position - 1) / 44100)), 2e-3);
    // The input changes under the cache: the cached value stands until the generation moves on.
    ring->samples.fill (0.0f);
    EXPECT_EQ (MeasureHarmonicBin (*bank, 57, 1, position, *ring), first);
    // A position 236 samples on shares the slot but not the value.
    EXPECT_EQ (MeasureHarmonicBin (*bank, 57, 1, position + 236, *ring), std::complex<float> ());
    EXPECT_EQ (MeasureHarmonicBin (*bank, 57, 1, position, *ring), std::complex<float> ());
    const auto refilled = Mix ({ { TrueNoteHz (57), 0.3, 0.0 } }, 44100, 8000);
    const auto cached = MeasureHarmonicBin (*bank, 57, 1, 6400, *refilled);
    ++bank->cacheGeneration;
    EXPECT_EQ (MeasureHarmonicBin (*bank, 57, 1, 6400, *ring), std::complex<float> ());
    EXPECT_NE (cached, std::complex<float> ());
}
