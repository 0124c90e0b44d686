/*
 * Measures the work on a bowed instrument that surrounds rendering: construction, the per-block
 * update of string targets, and a restart. Construction is timed by the benchmark loop itself,
 * while the other two are timed by HopTimer around the single call. No samples are rendered here.
 */
#include "instruments/bow/BowInstrument.h"

#include "bench/support/HopTimer.h"

#include <malloc.h>

#include <cmath>
#include <memory>

namespace
{
    // Indexed by the same number that is passed to the BowInstrument constructor, so the order
    // must follow the constructor's family numbers or the labels will be wrong.
    constexpr const char* familyNames[] = { "Cello", "Viola", "Violin", "DoubleBass" };

    // Building an instrument off the audio thread, and the heap it keeps.
    void BowCreate (benchmark::State& state)
    {
        const auto family = static_cast<uint32_t> (state.range (0));
        const auto rate = static_cast<double> (state.range (1));
        state.SetLabel (familyNames[family]);
        const auto before = mallinfo2().uordblks;
        // Built once outside the loop and kept alive while the heap in use is read again, so the
        // difference is what one instrument retains, without temporaries already freed.
        auto kept = std::make_unique<BowInstrument> (family, rate, 0.48, 1.0, 0.0);
        state.counters["bytes"] = static_cast<double> (mallinfo2().uordblks - before);
        for (auto _ : state)
        {
            // The instrument is destroyed at the end of each pass, so the time covers construction
            // and destruction.
            auto instrument = std::make_unique<BowInstrument> (family, rate, 0.48, 1.0, 0.0);
            benchmark::DoNotOptimize (instrument.get());
        }
    }

    // A block's control record with a stopped note on every string, a damper band, a pluck and a stroke, the notes
    // moving every block as under vibrato.
    void BowUpdateStringTargets (benchmark::State& state)
    {
        const auto family = static_cast<uint32_t> (state.range (0));
        state.SetLabel (familyNames[family]);
        BowInstrument instrument (family, 48000, 0.48, 1.0, 0.0);
        auto control = MakeDefaultBowControl (*instrument.data);
        control.pointBlocks[1] = { 0.5, 2, 0.01, 0.1, 0, 1 };
        control.pluckBlock[2] = { 0.6, 0.2, 1, 1 };
        control.strokeBlock = { 1, 0.32, 0.2, 0.02, 1 };
        control.bowOnString = 1;
        int64_t block = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            // Swings the pitch by a tenth of a semitone each way, a factor between about 0.994 and
            // 1.006, over roughly 31 blocks. The targets therefore differ from one block to the
            // next.
            const double vibrato = std::exp2 (0.1 * std::sin (0.2 * static_cast<double> (block++)) / 12.0);
            // A ratio of 1.2 puts the stopped note about 3.2 semitones above the open string.
            for (int s = 0; s < 4; ++s)
                control.targetFrequency[s] = instrument.data->openFrequencies[s] * 1.2 * vibrato;
            timer.Time ([&] { instrument.cello.UpdateStringTargets (control); });
        }
        timer.Report (state);
    }

    // Silencing a built instrument that has played.
    void BowRestart (benchmark::State& state)
    {
        const auto family = static_cast<uint32_t> (state.range (0));
        const auto rate = static_cast<double> (state.range (1));
        state.SetLabel (familyNames[family]);
        BowInstrument instrument (family, rate, 0.48, 1.0, 0.0);
        HopTimer timer;
        for (auto _ : state)
            timer.Time ([&] { instrument.cello.Restart(); });
        timer.Report (state);
    }
}

// Sixteen runs, one for each pairing of family and sample rate.
BENCHMARK (BowCreate)
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 44100, 48000, 96000, 192000 } })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BowUpdateStringTargets)->DenseRange (0, 3)->Unit (benchmark::kNanosecond);
BENCHMARK (BowRestart)->ArgsProduct ({ { 0, 1, 2, 3 }, { 48000, 192000 } })->Unit (benchmark::kMicrosecond);
