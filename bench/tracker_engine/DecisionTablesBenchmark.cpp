/*
 * Measures what it costs to build the fixed tables of the decision stage. One template does the
 * work: it constructs a table on the heap for the sample rate given as the benchmark argument,
 * reads the heap level before and after, and destroys the table again. Thin wrappers choose the
 * table type and its further constructor arguments, and each is registered for 44100 and 48000 Hz.
 */
#include "tracker_engine/decision/DecisionAnalysisCore.h"
#include "tracker_engine/decision/DetunePhaseTable.h"
#include "tracker_engine/decision/ModulationKernelBank.h"
#include "tracker_engine/decision/SplitKernelBank.h"
#include "tracker_engine/decision/ThreeBinKernelBank.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>

// Building one of the decision stage's fixed tables: time, the heap it holds (the object included) and its size.
template <typename Table, typename... Arguments>
static void Construction (benchmark::State& state, Arguments... arguments)
{
    const auto rate = static_cast<int> (state.range (0));
    double heapBytes = 0.0;
    for (auto _ : state)
    {
        const auto before = mallinfo2().uordblks;
        auto table = std::make_unique<Table> (rate, arguments...);
        // Read while the table is still alive. Every pass overwrites the figure, so the counter
        // reports the last construction, not a mean.
        heapBytes = static_cast<double> (mallinfo2().uordblks - before);
        benchmark::DoNotOptimize (table.get());
        // Destruction happens inside the pause and so stays out of the measured time.
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    state.counters["heap_bytes"] = heapBytes;
    state.counters["object_bytes"] = static_cast<double> (sizeof (Table));
}

static void AnalysisCore (benchmark::State& state) { Construction<decision73::DecisionAnalysisCore> (state, 5); }
static void NoteGrid (benchmark::State& state) { Construction<decision73::NoteGridAnalyser> (state, 16); }
static void HarmonicKernels (benchmark::State& state) { Construction<decision73::HarmonicKernelBank> (state); }
static void DetunePhases (benchmark::State& state)
{
    // The second constructor argument goes with the rate: 44100 builds with 708 and any other rate
    // with 772, so a newly registered rate would get the value used for 48000.
    Construction<decision73::DetunePhaseTable> (state, state.range (0) == 44100 ? 708 : 772);
}
static void ThreeBinKernels (benchmark::State& state) { Construction<decision73::ThreeBinKernelBank> (state); }
static void SplitKernels (benchmark::State& state) { Construction<decision73::SplitKernelBank> (state); }
static void ModulationKernels (benchmark::State& state) { Construction<decision73::ModulationKernelBank> (state); }

BENCHMARK (AnalysisCore)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (NoteGrid)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (HarmonicKernels)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (DetunePhases)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (ThreeBinKernels)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (SplitKernels)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (ModulationKernels)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
