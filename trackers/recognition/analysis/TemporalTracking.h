#pragma once

#include "trackers/recognition/analysis/KeyHistory.h"

#include <cstdint>

// The per-key histories a recognition processor keeps across hops.
struct TemporalTracking
{
    // Per key, the sums over its harmonic bins of the compressed spectrum level and of the spectrum's square root.
    KeyHistory levelSums;
    KeyHistory rootSums;

    // Whether key's histories rose over the three hops ending lag hops before the newest (lag 0 to 16): the root sum by
    // more than 10 % in all and by more than 1 % on each hop, the level sum by more than 1 % on each hop.
    bool RisingAt (int32_t key, int32_t lag) const noexcept;
};
