/*
 * Times the complete amp unit on a chord it receives twice: as summed sine samples and as a note
 * list describing the same six pitches. Knobs and notes are set once before the loop, and only the
 * samples change from block to block. They are computed outside the timed call, so the sines do
 * not count towards the unit's cost.
 */
#include "modules/amps/halvek/HalvekAmpVeskUnit.h"

#include "bench/support/HopTimer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

namespace
{
    // One 128-frame block at 48 kHz of a six-note chord through the whole Halvek amp unit with drive 1 and Re-Tune
    // on, without and with the octave drop (the argument).
    void HalvekAmpUnitBlock (benchmark::State& state)
    {
        constexpr double rate = 48000.0;
        halvek_amp::HalvekAmpVeskUnit unit (rate);
        float knobs[20] {};
        knobs[halvek_amp::enableKnob] = 1.0f;
        knobs[halvek_amp::driveKnob] = 1.0f;
        knobs[halvek_amp::toneKnob] = 0.5f;
        knobs[halvek_amp::retuneKnob] = 1.0f;
        knobs[halvek_amp::octaveDropKnob] = (float) state.range (0);
        constexpr float chord[6] = { 40.0f, 45.0f, 50.0f, 55.0f, 59.0f, 64.0f };
        VeskNoteList notes;
        notes.count = 6;
        for (int v = 0; v < 6; ++v)
        {
            auto& note = notes.notes[v];
            note.nid = v + 1;
            note.age = 1;
            note.key = (int32_t) chord[v];
            note.pitch = note.currentPitch = chord[v];
        }
        float samples[128];
        VeskUnitFrame input, output;
        input.channel[0] = samples;
        input.channels = 1;
        input.samples = 128;
        // Counts samples across blocks, so every sine continues where the last block ended instead
        // of jumping at the block edge.
        int64_t n = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            for (float& x : samples)
            {
                double sum = 0.0;
                // Pitch 69 is 440 Hz and 12 steps double it: pitch 40 gives 440 * 2^(-29/12),
                // about 82.4 Hz. Six tones of 0.05 keep the sum within 0.3.
                for (const float pitch : chord)
                    sum += 0.05 * std::sin (2.0 * std::numbers::pi * 440.0 * std::exp2 ((pitch - 69.0) / 12.0) * n / rate);
                x = (float) sum;
                ++n;
            }
            timer.Time ([&] { benchmark::DoNotOptimize (unit.Process (&notes, &input, knobs, &output)); });
        }
        timer.Report (state);
    }
}

BENCHMARK (HalvekAmpUnitBlock)->Arg (0)->Arg (1);
