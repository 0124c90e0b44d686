#include "bench/support/HopTimer.h"
#include "tracker_engine/decision/DecisionTracker.h"
#include "tracker_engine/stages/neighbors/NeighborsStream.h"

#include <malloc.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
    // The kind-1 engine around the kind-0 stage chain, which stands in for the library's own chain until that is
    // part of the build.
    std::unique_ptr<decision73::Tracker> Kind1 (int32_t rate)
    {
        return std::make_unique<decision73::Tracker> (
            rate, agreement57::kBuiltInConfiguration, 8,
            [] (double chainRate) { return neighbors::Create (3, std::string(), chainRate); });
    }
}

// Kind 1 per 128-sample hop of silence: ring intake, the evidence tracker with its chain, and the per-hop decision.
static void BM_Kind1SilenceHop (benchmark::State& state)
{
    const auto tracker = Kind1 (static_cast<int32_t> (state.range (0)));
    const std::vector<float> silence (128, 0.0f);
    HopTimer timer;
    for (auto _ : state)
        timer.Time ([&] { tracker->Process (silence.data(), 128, nullptr, nullptr); });
    timer.Report (state);
}
BENCHMARK (BM_Kind1SilenceHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// Kind 1 per hop on 2 s of decaying harmonic tones, played again and again: one note (E3), or an open E chord
// strummed upwards (six notes, 12 ms apart).
static void BM_Kind1PlayingHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const bool chord = state.range (1) == 6;
    const std::vector<int> notes = chord ? std::vector<int> { 40, 47, 52, 56, 59, 64 } : std::vector<int> { 52 };
    std::vector<float> samples (static_cast<size_t> (2 * rate));
    for (size_t n = 0; n < samples.size(); ++n)
    {
        double sum = 0.0;
        for (size_t i = 0; i < notes.size(); ++i)
        {
            const double t = (static_cast<double> (n) - 0.012 * rate * static_cast<double> (i)) / rate;
            const double hz = 440.0 * std::exp2 ((notes[i] - 69) / 12.0);
            for (int h = 1; h <= 8 && t >= 0.0 && h * hz < 0.45 * rate; ++h)
                sum += 0.15 / h * std::exp (-t * (1.5 + 0.4 * h)) * std::cos (2.0 * std::numbers::pi * h * hz * t);
        }
        samples[n] = static_cast<float> (sum);
    }
    const auto tracker = Kind1 (rate);
    size_t at = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        const float* hop = samples.data() + at;
        timer.Time ([&] { tracker->Process (hop, 128, nullptr, nullptr); });
        at = at + 256 > samples.size() ? 0 : at + 128;
    }
    timer.Report (state);
}
BENCHMARK (BM_Kind1PlayingHop)->ArgNames ({ "rate", "notes" })->Args ({ 44100, 1 })->Args ({ 44100, 6 })->Args ({ 48000, 1 })->Args ({ 48000, 6 });

// Building and destroying the kind-1 engine, with the heap it holds while it lives.
static void BM_Kind1Construction (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    double held = 0.0;
    for (auto _ : state)
    {
        const auto before = mallinfo2().uordblks;
        auto tracker = Kind1 (rate);
        held = static_cast<double> (mallinfo2().uordblks - before);
        benchmark::DoNotOptimize (tracker.get());
    }
    state.counters["heap_bytes"] = held;
    state.counters["decision_state_bytes"] = static_cast<double> (sizeof (decision73::DecisionState));
}
BENCHMARK (BM_Kind1Construction)->ArgName ("rate")->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);

// The decision state's reset: rings, records and the generation step.
static void BM_DecisionStateReset (benchmark::State& state)
{
    const auto decision = std::make_unique<decision73::DecisionState> (48000, 8);
    for (auto _ : state)
    {
        decision->Reset();
        benchmark::DoNotOptimize (decision.get());
    }
}
BENCHMARK (BM_DecisionStateReset)->Unit (benchmark::kMicrosecond);
