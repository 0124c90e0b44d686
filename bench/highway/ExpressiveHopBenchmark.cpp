#include "bench/support/HopTimer.h"
#include "tests/support/pluck/GuitarPhrases.h"
#include "tools/track_offline/ExpressiveTracker.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
    constexpr int32_t kRate = 44100;
    constexpr int32_t kHop = ExpressiveTracker::hopLength;

    enum Input
    {
        Silence,
        NoiseFloor,
        OpenChords,
        Bends
    };

    std::vector<float> MakeInput (Input input)
    {
        switch (input)
        {
            case Silence: return std::vector<float> (10 * kRate, 0.0f);
            case NoiseFloor: return GuitarPhrases::NoiseAndHum (kRate).mono;
            case OpenChords: return GuitarPhrases::OpenChords (kRate).mono;
            case Bends: return GuitarPhrases::Bends (kRate).recording.mono;
        }
        return {};
    }

    // One iteration is one 256-sample hop of the whole model: spectrum module, polyphonic and monophonic
    // recognition, highway tracker. Reports the mean and 99th percentile time of a hop and the heap allocations per
    // hop.
    void ExpressiveHop (benchmark::State& state, Input kind)
    {
        const auto input = MakeInput (kind);
        auto tracker = ExpressiveTracker::Create (kRate);
        HopTimer timer;
        size_t position = 0;

        for (auto _ : state)
        {
            timer.Time ([&] { benchmark::DoNotOptimize (tracker->ProcessHop (input.data() + position)); });
            position = position + 2 * kHop <= input.size() ? position + kHop : 0;
        }

        timer.Report (state);
    }
}

BENCHMARK_CAPTURE (ExpressiveHop, silence, Silence);
// What a quiet input costs when it is not digital silence: pink noise and hum at -70 dBFS, below the gate.
BENCHMARK_CAPTURE (ExpressiveHop, noise_floor, NoiseFloor);
BENCHMARK_CAPTURE (ExpressiveHop, open_chords, OpenChords);
BENCHMARK_CAPTURE (ExpressiveHop, bends, Bends);
