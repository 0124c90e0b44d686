#pragma once

#include "trackers/recognition/analysis/KeyHistory.h"

#include <cstdint>
#include <vector>

// The per-key histories a recognition processor keeps across hops.
struct TemporalTracking
{
    static constexpr int32_t kMarkHops = 10;

    struct Onset
    {
        float onset = 0.0f;
        int32_t key = 0;
    };

    TemporalTracking();
    // Every history, mark and onset as constructed.
    void Clear() noexcept;

    // Per key, the sums over its harmonic bins of the compressed spectrum level, of the spectrum's square root, of
    // the spectrum and of the sharpened spectrum.
    KeyHistory levelSums;
    KeyHistory rootSums;
    KeyHistory spectrumSums;
    KeyHistory sharpenedSums;

    // By key: hops for which a key stays marked as attacked (both sums rising) and as a dominant onset; counted
    // down by one per hop, marked while positive.
    int32_t attackMarks[92] = {};
    int32_t onsetMarks[92] = {};

    // The keys with a positive onset on the latest hop. Reserved for every key, so a hop never allocates.
    std::vector<Onset> onsetList;

    // Whether key's histories rose over the three hops ending lag hops before the newest (lag 0 to 16): the root sum by
    // more than 10 % in all and by more than 1 % on each hop, the level sum by more than 1 % on each hop.
    bool RisingAt (int32_t key, int32_t lag) const noexcept;
};
