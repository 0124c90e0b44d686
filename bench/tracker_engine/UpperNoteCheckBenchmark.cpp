#include "bench/support/HopTimer.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/evidence/BaseAnalysis.h"
#include "tracker_engine/evidence/UpperNoteCheck.h"

#include <memory>

namespace
{
    // The octave below (52) sounding, a partner (67) started 42 ms ago, and every other candidate's evidence run
    // current, so that a query about 64 fits all 25 partners before it consults the banks.
    std::unique_ptr<agreement57::BaseAnalysis> Scene (int32_t rate)
    {
        auto analysis = std::make_unique<agreement57::BaseAnalysis> (rate, 7, 2.5f);
        const int64_t query = 7500;
        const auto samples = RenderHarmonicTones ({ { 52, 0.3f, 0 }, { 67, 0.3f, query - 1840 } }, query, rate);
        analysis->Write (samples.data(), samples.size());
        const auto time = analysis->sampleCount;
        analysis->noteSeen[52] = time - 256;
        for (int32_t c = 52; c <= 78; ++c)
            analysis->evidenceRuns[static_cast<size_t> (c)] = { time - 1540, time };
        return analysis;
    }

    void ClearAnswers (agreement57::BaseAnalysis& analysis)
    {
        analysis.cachedTime.fill (0);
        analysis.tracks.fill ({});
        analysis.banks.bank9.Reset();
        analysis.banks.bank12->Reset();
        analysis.banks.bank16->Reset();
    }
}

// One full query as the core tracker asks it: 25 periodicity fits and the banks the cascade consults.
static void UpperNoteQuery (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    auto analysis = Scene (rate);
    HopTimer timer;
    for (auto _ : state)
    {
        state.PauseTiming();
        ClearAnswers (*analysis);
        state.ResumeTiming();
        timer.Time ([&] {
            benchmark::DoNotOptimize (agreement57::UpperNoteCheck (analysis.get(), 64, 1, analysis->sampleCount, false));
        });
    }
    timer.Report (state);
}
BENCHMARK (UpperNoteQuery)->Arg (44100)->Arg (48000);

// The bound on a query: a note below 52 has all 27 candidates as partners; 27 periodicity fits and fresh analyses in
// all three banks.
static void UpperNoteWorstQuery (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    auto analysis = Scene (rate);
    const auto time = analysis->sampleCount;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] {
            for (int32_t c = 52; c <= 78; ++c)
                benchmark::DoNotOptimize (agreement57::FitPeriodicity (*analysis, 51, c));
            for (auto* bank : { &analysis->banks.bank9, analysis->banks.bank12.get(), analysis->banks.bank16.get() })
                benchmark::DoNotOptimize (bank->Check (*analysis, 51, 67, time, 1540, false));
        });
    }
    timer.Report (state);
}
BENCHMARK (UpperNoteWorstQuery)->Arg (44100)->Arg (48000);
