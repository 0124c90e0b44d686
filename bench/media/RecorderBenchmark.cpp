/*
 * Times RecorderTake::Process while it records or plays back. The take is first filled by
 * recording, untimed, so that both cases start from a take with content; the timed loop then
 * changes only the record flag. A sine computed from the absolute sample position feeds both
 * channels.
 */
#include "modules/media/RecorderTake.h"

#include "bench/support/HopTimer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
    constexpr int block = 128;
    constexpr double rate = 48000;

    // One block of the take at 48 kHz: recording the chain (levels over the last 32,768 samples each block), or
    // playing a 60 s take back.
    void RecorderTakeBlock (benchmark::State& state)
    {
        const bool recording = state.range (0) == 1;
        state.SetLabel (recording ? "recording the chain" : "playing a 60 s take");
        RecorderTake take;
        take.Reserve();
        RecorderCaptureRing ring;
        std::vector<float> left (block), right (block);
        const auto fill = [&] (int64_t at) {
            for (int i = 0; i < block; ++i)
                left[(size_t) i] = right[(size_t) i] = 0.3f * (float) std::sin (0.05 * (double) (at + i));
        };
        // 60 s are 2880000 samples, or 22500 blocks. The recording case needs only 300 blocks,
        // 38400 samples, to fill the 32768-sample level window before timing starts.
        const int64_t takeBlocks = (int64_t) (60 * rate) / block;
        for (int64_t b = 0; b < (recording ? 300 : takeBlocks); ++b)
        {
            fill (b * block);
            take.Process (RecorderTake::recordChain, true, true, left.data(), right.data(), block, rate, ring);
        }
        HopTimer timer;
        int64_t at = 0;
        for (auto _ : state)
        {
            // Refilled before every block, outside the timer, since Process is handed these
            // buffers as writable.
            fill (at += block);
            // Recording restarts before the take is full.
            if (recording && take.Length() > 9000000)
                take.RequestReset();
            timer.Time ([&] {
                take.Process (RecorderTake::recordChain, recording, true, left.data(), right.data(), block, rate, ring);
            });
            benchmark::DoNotOptimize (left.data());
        }
        timer.Report (state);
        state.counters["mean_us"] = state.counters["mean_ns"] / 1000.0;
        state.counters["p99_us"] = state.counters["p99_ns"] / 1000.0;
    }
}

// 20000 blocks are 2560000 samples, about 53 s, which is less than the 60 s take.
BENCHMARK (RecorderTakeBlock)->Arg (0)->Arg (1)->Iterations (20000);
