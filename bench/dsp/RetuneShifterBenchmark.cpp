/*
 * Measures the time one or six string shifters take for a 128-sample block of strummed guitar. The
 * recording is rendered once and shared by all argument sets, each of which prepares its own
 * shifters. A pass copies the next block of each string into a buffer, then hands only the
 * shifting to the timer.
 */
#include "dsp/pitchshift/RetuneShifter.h"

#include "bench/support/HopTimer.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace
{
    constexpr int rate = 48000;
    constexpr int block = 128;
    constexpr int seconds = 10;

    // Ten seconds of a guitar strummed once a second, a different chord each time, each string on its own channel.
    const PluckedRecording& Strums()
    {
        // A function-local static is built on the first call, which comes before the measured
        // loop, so rendering costs no measured time.
        static const PluckedRecording recording = [] {
            PluckedGuitar guitar (rate, 5);
            const std::array<std::array<int, PluckedGuitar::kStrings>, 4> chords { {
                { 0, 2, 2, 1, 0, 0 }, { -1, 3, 2, 0, 1, 0 }, { 3, 2, 0, 0, 0, 3 }, { -1, 0, 2, 2, 2, 0 } } };
            // The remainder walks the four chords in turn: chord 0 sounds at 0.05, 4.05 and 8.05
            // s.
            for (int s = 0; s < seconds; ++s)
                guitar.Strum (0.05 + s, chords[(size_t) s % chords.size()], 0.02, 0.95);
            return guitar.Play (seconds);
        }();
        return recording;
    }

    // Args: strings (1 or 6), shift in tenths of a semitone, and whether the note's pitch is known.
    void RetuneShifterBlock (benchmark::State& state)
    {
        const auto strings = (int) state.range (0);
        // An argument of 5 becomes 0.5 semitones and -240 becomes -24.
        const float shift = (float) state.range (1) / 10.0f;
        const bool withPitch = state.range (2) != 0;
        const auto& recording = Strums();
        std::array<RetuneShifter, PluckedGuitar::kStrings> shifters;
        for (int s = 0; s < strings; ++s)
            shifters[(size_t) s].Prepare (PluckedGuitar::kStandardTuning[(size_t) s], rate);
        std::array<std::array<float, block>, PluckedGuitar::kStrings> buffers {};
        // Dividing whole numbers drops a partial last block, so the copy below stays inside the
        // recording.
        const size_t blocks = recording.strings[0].size() / block;
        size_t next = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            // Process works on these buffers directly, so each pass needs fresh input.
            for (int s = 0; s < strings; ++s)
                std::copy_n (recording.strings[(size_t) s].begin() + (std::ptrdiff_t) (next * block), block,
                             buffers[(size_t) s].begin());
            timer.Time ([&] {
                for (int s = 0; s < strings; ++s)
                    shifters[(size_t) s].Process (buffers[(size_t) s].data(), block,
                                                  withPitch ? (float) PluckedGuitar::kStandardTuning[(size_t) s] : 0.0f,
                                                  shift);
            });
            benchmark::DoNotOptimize (buffers);
            next = (next + 1) % blocks;
        }
        timer.Report (state);
    }
}

// 3750 blocks are the ten seconds of audio.
BENCHMARK (RetuneShifterBlock)
    ->ArgsProduct ({ { 1, 6 }, { 0, 5, -5, 70, -70, 240, -240 }, { 0, 1 } })
    ->Iterations (3750)
    ->Unit (benchmark::kMicrosecond);
