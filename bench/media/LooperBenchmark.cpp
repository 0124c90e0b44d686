/*
 * Times ProcessNotes alone, block by block, with the looper either playing a loop made from
 * hand-built bytes or recording a fixed set of voices. Loading the loop, moving the transport and
 * restarting a recording all happen outside the timer. The text state goes in first and the note
 * bytes after it.
 */
#include "modules/media/LooperModule.h"

#include "bench/support/HopTimer.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/sequencing/GridTransport.h"
#include "tests/support/CabledModuleAPI.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 6;

    void AppendI32 (std::vector<uint8_t>& out, int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back ((uint8_t) ((uint32_t) v >> (8 * i)));
    }

    // A loop of 8000 blocks holding 5,000 notes of 40 blocks, spread evenly.
    std::vector<uint8_t> FiveThousandNotes()
    {
        // Each note takes 8 + 2 * 13 * 40 = 1048 bytes. Starts wrap after 1000 notes, so notes 0,
        // 1000, 2000, 3000 and 4000 share block 0, and in mid-loop 25 notes overlap.
        std::vector<uint8_t> out;
        AppendI32 (out, 1);
        AppendI32 (out, 5000);
        for (int32_t e = 0; e < 5000; ++e)
        {
            AppendI32 (out, (e * 8) % 8000);
            AppendI32 (out, 40);
            for (int32_t v = 0; v < 13 * 40; ++v)
            {
                // Unlike the 32-bit counts, these values go high byte first. The first 40 depend
                // on the note: note 41 gets 100 * (40 + 1) = 4100.
                const uint16_t u = v < 40 ? (uint16_t) (100 * (40 + e % 40)) : 5000;
                out.push_back ((uint8_t) (u >> 8));
                out.push_back ((uint8_t) u);
            }
        }
        AppendI32 (out, 0);
        AppendI32 (out, 0);
        return out;
    }

    // One block of the looper's note step at 48 kHz and 120 bpm: playing a loop of 5,000 notes, or recording eight
    // voices.
    void LooperProcessNotes (benchmark::State& state)
    {
        const bool recording = state.range (0) == 1;
        state.SetLabel (recording ? "recording 8 voices" : "playing 5000 notes");
        TransportAPI<CabledModuleAPI> api (host);
        LooperProcessor processor (api, host, LoadData {});
        LooperModule& looper = processor.GetLooper();
        looper.Prepare (false, 48000, 128);
        SkelmorFrame input;
        if (recording)
        {
            for (int32_t v = 0; v < 8; ++v)
                InitVoice (input.voices[input.count++], 9001 + v, 50 + v, false, v % 6, 50.0f + v, 60.0f, 0.5f);
            StoreModulationValue (api.own[1], 1.0f);
        }
        else
        {
            const std::string text = "s : Looper\n{\nlength : 8000\nbpm : 120.00\n}";
            TextTreePool pool;
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            // Hides the benchmark's own state until the closing brace.
            LoadData state;
            state.state = parser.ParseNode (nullptr);
            looper.LoadState (state);
            const auto resource = FiveThousandNotes();
            looper.ReadNoteResource (resource.data(), (int32_t) resource.size());
        }
        HopTimer timer;
        double beat = 4.0;
        // 0.00533 beats a block, at the tempo given in the loop's text. Beats 4 to 60 thus last
        // 10500 blocks, and 20000 iterations restart a recording once.
        const double step = 128.0 / 48000.0 * 2.0;
        for (auto _ : state)
        {
            api.Set (true, beat);
            beat += step;
            // Recording restarts before the 30 s limit.
            if (recording && beat > 60.0)
            {
                // The untimed call lets the looper see the zero; setting 0 and then 1 with no
                // block between would show it only the 1.
                StoreModulationValue (api.own[1], 0.0f);
                looper.ProcessNotes (&input);
                StoreModulationValue (api.own[1], 1.0f);
                beat = 4.0;
            }
            SkelmorFrame* out = nullptr;
            timer.Time ([&] { out = looper.ProcessNotes (&input); });
            benchmark::DoNotOptimize (out);
        }
        timer.Report (state);
        state.counters["mean_us"] = state.counters["mean_ns"] / 1000.0;
        state.counters["p99_us"] = state.counters["p99_ns"] / 1000.0;
    }
}

BENCHMARK (LooperProcessNotes)->Arg (0)->Arg (1)->Iterations (20000);
