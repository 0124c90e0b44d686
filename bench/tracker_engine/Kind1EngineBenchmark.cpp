#include "bench/support/HopTimer.h"
#include "tracker_engine/decision/DecisionTracker.h"
#include "tracker_engine/stages/neighbors/NeighborsStream.h"

#include <malloc.h>

#include <memory>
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
