#pragma once

#include <cstdint>

// What the core guitar tracker is built from. The learned admission scorer completes and checks a copy (zero window
// size and confirm hops become the rate's defaults); every later reader reads that completed copy.
struct GuitarTrackerConfig
{
    double sampleRate = 0.0;
    int32_t lowestNote = 0;
    int32_t highestNote = 0;
    int32_t maxNotes = 0;
    int32_t hopSize = 0;
    // The scorer's long analysis window in samples; 0 for 64 ms rounded to a multiple of 128.
    int32_t windowSize = 0;
    float levelFloorDb = 0.0f;
    float scoreThreshold = 0.0f;
    // The scorer's per-note hold, turned into whole hops.
    float releaseMilliseconds = 0.0f;
    // Cap of the scorer's per-note presence count; 0 for 8 ms of hops plus one.
    int32_t confirmHops = 0;
};
