#include "bench/support/HopTimer.h"
#include "tracker_engine/scorer/HarmonicStability.h"
#include "tracker_engine/scorer/SinusoidFit.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
    // The stock analysis ring at 48 kHz holding a steady tone with harmonics 1..8 at amplitude 0.4/h.
    std::vector<float> ToneRing (double f0)
    {
        std::vector<float> ring (3072);
        for (size_t t = 0; t < ring.size(); ++t)
        {
            double x = 0.0;
            for (int h = 1; h <= 8; ++h)
                x += 0.4 / h * std::cos (2.0 * std::numbers::pi * h * f0 * static_cast<double> (t) / 48000.0 + h);
            ring[t] = static_cast<float> (x);
        }
        return ring;
    }
}

// One fit of v frequencies over a 576-sample window of the analysis ring.
static void SinusoidFitOnRing (benchmark::State& state)
{
    const auto count = static_cast<int32_t> (state.range (0));
    const ProjectionWindow window;
    const auto ring = ToneRing (164.8);
    const SampleRingView view { ring.data(), static_cast<int32_t> (ring.size()), 1000 };
    const double frequencies[3] { 329.6, 164.8, 494.4 };
    SinusoidFitResult result;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { FitSinusoidsOnRing (result, window, view, frequencies, count, 0); });
        benchmark::DoNotOptimize (result);
    }
    timer.Report (state);
}
BENCHMARK (SinusoidFitOnRing)->ArgName ("v")->Arg (1)->Arg (3);

// The analysis at its worst: six harmonics analysed, each fitted in three windows, five of them with three
// frequencies (a note below the lobe width, so both neighbouring harmonics share each harmonic's lobe).
static void HarmonicStabilityWorstCase (benchmark::State& state)
{
    ProjectionWindow window;
    window.Configure (48000.0, 12.0);
    const float pitch = 52.0f;
    const auto ring = ToneRing (440.0 * std::exp2 ((pitch - 69.0) / 12.0));
    const SampleRingView view { ring.data(), static_cast<int32_t> (ring.size()), 0 };
    HarmonicStabilityRecord record;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { AnalyseHarmonicStability (record, window, view, nullptr, 0, pitch, 0.0); });
        benchmark::DoNotOptimize (record);
    }
    timer.Report (state);
    state.counters["analysed_harmonics"] = record.analysedCount;
}
BENCHMARK (HarmonicStabilityWorstCase);
