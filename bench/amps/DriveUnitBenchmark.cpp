/*
 * Times the drive unit's Process on sine blocks held in a buffer that the input frame points into.
 * Each pass rewrites the samples outside the timed call, so HopTimer measures the unit alone.
 */
#include "modules/amps/halvek/DriveVeskUnit.h"

#include "bench/support/HopTimer.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    // One 128-frame block at 48 kHz through the drive unit, on one or six channels of plucked-like tones.
    void DriveUnitBlock (benchmark::State& state)
    {
        const auto channels = (int32_t) state.range (0);
        halvek_amp::DriveVeskUnit unit (48000.0);
        float data[6][128];
        VeskUnitFrame input, output;
        input.channels = channels;
        input.samples = 128;
        // The frame keeps pointers into data, so refilling data is enough to feed the next block.
        // The array has six rows, which caps the benchmark's argument at 6.
        for (int32_t c = 0; c < channels; ++c)
            input.channel[c] = data[c];
        const float knobs[4] = { 1.0f, 0.6f, 0.5f, 0.5f };
        VeskNoteList notes;
        float phase = 0.0f;
        HopTimer timer;
        for (auto _ : state)
        {
            for (int32_t c = 0; c < channels; ++c)
                for (int32_t i = 0; i < 128; ++i)
                    data[c][i] = 0.2f * std::sin (phase + 0.05f * (float) ((c + 1) * i));
            phase += 0.7f;
            timer.Time ([&] { benchmark::DoNotOptimize (unit.Process (&notes, &input, knobs, &output)); });
        }
        timer.Report (state);
    }
}

BENCHMARK (DriveUnitBlock)->Arg (1)->Arg (6);
