#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/pluck/GuitarPhrases.h"
#include "tools/track_offline/ExpressiveTracker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
    constexpr int32_t kRate = 44100;
    constexpr int32_t kHop = ExpressiveTracker::hopLength;

    enum Input
    {
        Silence,
        OpenChords,
        Bends
    };

    std::vector<float> MakeInput (Input input)
    {
        switch (input)
        {
            case Silence: return std::vector<float> (10 * kRate, 0.0f);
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
        std::vector<double> nanoseconds;
        nanoseconds.reserve (1 << 20);
        size_t position = 0;

        AudioThreadAllocations::Reset();
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            {
                AudioThreadAllocations::ScopedAudioThread audioThread;
                benchmark::DoNotOptimize (tracker->ProcessHop (input.data() + position));
            }
            const auto stop = std::chrono::steady_clock::now();
            if (nanoseconds.size() < nanoseconds.capacity())
                nanoseconds.push_back (std::chrono::duration<double, std::nano> (stop - start).count());
            position = position + 2 * kHop <= input.size() ? position + kHop : 0;
        }

        const auto hops = static_cast<double> (state.iterations());
        state.counters["allocations_per_hop"] = static_cast<double> (AudioThreadAllocations::Count()) / hops;
        if (! nanoseconds.empty())
        {
            double sum = 0.0;
            for (const double value : nanoseconds)
                sum += value;
            state.counters["mean_ns"] = sum / static_cast<double> (nanoseconds.size());
            const auto p99 = nanoseconds.begin() + static_cast<std::ptrdiff_t> (0.99 * static_cast<double> (nanoseconds.size() - 1));
            std::nth_element (nanoseconds.begin(), p99, nanoseconds.end());
            state.counters["p99_ns"] = *p99;
        }
    }
}

BENCHMARK_CAPTURE (ExpressiveHop, silence, Silence);
BENCHMARK_CAPTURE (ExpressiveHop, open_chords, OpenChords);
BENCHMARK_CAPTURE (ExpressiveHop, bends, Bends);
