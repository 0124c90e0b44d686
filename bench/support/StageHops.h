#pragma once

#include "bench/support/HopTimer.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Runs a tracker stage hop by hop over audio, one 128-sample hop per iteration, starting again from a reset at its
// end (outside the timing); the notes it reports are counted so that no hop's work is optimised away.
inline void RunStageHops (benchmark::State& state, live::TrackerEngine& stage, const std::vector<float>& audio)
{
    size_t position = 0;
    int64_t notes = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        if (position + 128 > audio.size())
        {
            stage.Reset();
            position = 0;
        }
        timer.Time ([&] {
            stage.Process (audio.data() + position, 128,
                           [] (void* context, const TrackerFrame* frame) { *static_cast<int64_t*> (context) += frame->count; },
                           &notes);
        });
        position += 128;
    }
    benchmark::DoNotOptimize (notes);
    timer.Report (state);
}
