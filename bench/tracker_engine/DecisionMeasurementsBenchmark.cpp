#include "bench/support/HopTimer.h"
#include "tracker_engine/decision/PartialBins.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

// One measurement of partials 1 to 6 of note 60 at a new position on a three-note chord, alone or beside its two
// neighbours (whose six bins each are measured as well); the plans are built before timing, as they are once a
// note's neighbours are known.
static void MeasurePartialBinsPerPosition (benchmark::State& state)
{
    const auto rate = static_cast<int> (state.range (0));
    const bool neighbours = state.range (1) != 0;
    auto analyser = std::make_unique<decision73::NoteGridAnalyser> (rate, 16);
    auto ring = std::make_unique<decision73::InputRing>();
    for (int n = 0; n < 32768; ++n)
    {
        float sample = 0.0f;
        for (const int note : { 60, 64, 67 })
            for (int h = 1; h <= 6; ++h)
                sample += static_cast<float> (0.1 / h * std::cos (2.0 * std::numbers::pi * h * 440.0 * std::exp2 ((note - 69) / 12.0) * n / rate));
        ring->Append (&sample, 1);
    }
    const int a = neighbours ? 64 : -1;
    const int b = neighbours ? 67 : -1;
    uint64_t position = 4096;
    benchmark::DoNotOptimize (decision73::MeasurePartialBins (analyser->grid, 60, a, b, position, *ring));

    HopTimer timer;
    for (auto _ : state)
    {
        position = position >= 32000 ? 4096 : position + 128;
        timer.Time ([&] { benchmark::DoNotOptimize (decision73::MeasurePartialBins (analyser->grid, 60, a, b, position, *ring)); });
    }
    timer.Report (state);
}
BENCHMARK (MeasurePartialBinsPerPosition)
    ->ArgNames ({ "rate", "neighbours" })
    ->Args ({ 44100, 0 })
    ->Args ({ 44100, 1 })
    ->Args ({ 48000, 0 })
    ->Args ({ 48000, 1 });
