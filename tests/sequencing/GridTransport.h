#pragma once

#include "rack_api/EngineTimingRecord.h"

#include <cstdint>

// A module API with the engine's published transport under the test's control: 120 beats a minute at 48 kHz in
// blocks of 128 frames.
template <typename API>
class TransportAPI : public API
{
public:
    using API::API;

    const int32_t* GetBlockCounterAddress() override { return reinterpret_cast<const int32_t*> (&timing.blockCounter); }

    static double BeatOfBlock (int32_t block) { return block * 128.0 / 48000.0 * 2.0; }
    // The transport playing at the start of the block.
    void PlayBlock (int32_t block) { Set (true, BeatOfBlock (block)); }
    void Set (bool playing, double beat)
    {
        timing.playing.store (playing);
        timing.ppq.store (beat);
    }

    EngineTimingRecord timing;
};
