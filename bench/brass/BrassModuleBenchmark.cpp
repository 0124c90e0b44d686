#include "instruments/brass/BrassModule.h"
#include "instruments/brass/SoloBrassModule.h"

#include "bench/support/HeldNotesBlock.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <chrono>
#include <vector>

namespace
{
    constexpr int host = 5;

    enum ModuleCase { oneVoice, eightVoices, eightWithTails, firstBlock, everyTail };
    constexpr const char* moduleCaseNames[] { "1 voice", "8 voices", "8 voices with tails", "first block after Prepare",
                                              "8 voices, every instrument's tail" };

    // One 128-frame block at 48 kHz through the "Brass" node: one held note, eight, eight whose instrument knob
    // swaps between the tenor trombone and the trumpet every tenth block so that the trombones ring out as tails,
    // the first block after a new Prepare (the Prepare itself not timed), or eight whose instrument moves on every
    // other block so that every instrument's tail rings.
    void BrassProcess (benchmark::State& state)
    {
        const auto which = static_cast<ModuleCase> (state.range (0));
        state.SetLabel (moduleCaseNames[which]);
        CabledModuleAPI api { host };
        BrassProcessor processor (api, host, LoadData {}, 48000);
        std::vector<NoteRow> rows;
        const int32_t notes = which == oneVoice ? 1 : 8;
        for (int32_t n = 0; n < notes; ++n)
            rows.push_back ({ 0, 4001 + n, 1, n % 6, 53 + 2 * n, 53.0f + 2.0f * (float) n, 64.0f, 100.0f });
        HeldNotesBlock held (rows);
        int64_t blocks = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            if (which == firstBlock)
            {
                state.PauseTiming();
                processor.PrepareModule (48000, 128);
                state.ResumeTiming();
            }
            if (which == eightWithTails && ++blocks % 10 == 0)
                api.SetParameterValue (host, BrassModule::instrument, (blocks / 10) % 2 == 0 ? 0.5f : 1.0f);
            // Each of the seven instruments in turn, two blocks each, so that the others still ring out.
            if (which == everyTail && ++blocks % 2 == 0)
                api.SetParameterValue (host, BrassModule::instrument, (float) ((blocks / 2) % 7) / 6.0f);
            held.Process (processor, &timer);
        }
        timer.ReportWithMicroseconds (state);
    }

    enum SoloCase { held, switchOff };
    constexpr const char* soloCaseNames[] { "held note", "switch-off block" };

    // One 128-frame block at 48 kHz through the "Tuba" node holding a note, or the block that switches it off after
    // it played (switched on again, untimed, before each).
    void SoloTubaProcess (benchmark::State& state)
    {
        const auto which = static_cast<SoloCase> (state.range (0));
        state.SetLabel (soloCaseNames[which]);
        CabledModuleAPI api { host };
        SoloTubaProcessor processor (api, host, LoadData {}, 48000);
        const NoteRow tubaNote { 0, 4001, 1, 0, 34, 34.0f, 64.0f, 100.0f };
        HeldNotesBlock held (std::span (&tubaNote, 1));
        HopTimer timer;
        for (auto _ : state)
        {
            if (which == switchOff)
            {
                state.PauseTiming();
                api.SetParameterValue (host, 0, 1.0f);
                held.Process (processor);
                api.SetParameterValue (host, 0, 0.0f);
                state.ResumeTiming();
            }
            held.Process (processor, &timer);
        }
        timer.ReportWithMicroseconds (state);
    }

    // Building the engine for a rate, off the audio thread.
    void BrassPrepare (benchmark::State& state)
    {
        CabledModuleAPI api { host };
        BrassProcessor processor (api, host, LoadData {}, 48000);
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            processor.PrepareModule ((int32_t) state.range (0), 128);
            state.counters["prepare_ms"] = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        }
    }
}

BENCHMARK (BrassProcess)->DenseRange (oneVoice, everyTail);
BENCHMARK (SoloTubaProcess)->DenseRange (held, switchOff);
BENCHMARK (BrassPrepare)->Arg (44100)->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond);
