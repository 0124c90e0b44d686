#include "modules/amps/halvek/StringSplitter.h"

#include "bench/support/HopTimer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

namespace
{
    // One 128-frame block at 48 kHz of a six-note chord through the splitter core. Two of the notes change every
    // 16 blocks, so the two released voices are still fading when they return: eight voices of 16 partials run.
    void StringSplitterBlock (benchmark::State& state)
    {
        constexpr double rate = 48000.0;
        halvek_amp::StringSplitter splitter (rate);
        constexpr float chord[6] = { 40.0f, 45.0f, 50.0f, 55.0f, 59.0f, 64.0f };
        VeskNoteList lists[2];
        for (int l = 0; l < 2; ++l)
        {
            lists[l].count = 6;
            for (int v = 0; v < 6; ++v)
            {
                auto& note = lists[l].notes[v];
                note.nid = v < 4 ? v + 1 : v + 1 + 10 * l;
                note.age = 1;
                note.pitch = note.currentPitch = chord[v] + (v < 4 ? 0.0f : 2.0f * l);
                note.key = (int32_t) note.pitch;
            }
        }
        float input[128];
        int64_t n = 0;
        int64_t block = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            for (float& x : input)
            {
                double sum = 0.0;
                for (const float pitch : chord)
                    sum += 0.05 * std::sin (2.0 * std::numbers::pi * 440.0 * std::exp2 ((pitch - 69.0) / 12.0) * n / rate);
                x = (float) sum;
                ++n;
            }
            const auto& notes = lists[(block++ / 16) % 2];
            timer.Time ([&] { splitter.Process (notes, input, 128, true); });
        }
        timer.Report (state);
    }
}

BENCHMARK (StringSplitterBlock);
