#pragma once

#include "tools/track_offline/TrackedNotes.h"

#include <cstdint>
#include <vector>

// How the wind tracker's core is set for a run: by default as "Flosk 3" runs it at the interface's default input
// gain (0 dB), gate (0.14), sensitivity (0.5) and brightness (0); the hexaphonic tracker's strings limit the peak
// lists to 3 and scale the gate level by 0.5.
struct WindTrackerSettings
{
    int32_t lowestNote = 40;
    float gate = 0.14f;
    float bendTrigger = 0.5f;
    float brightness = 0.0f;
    int32_t maxPeaksPerList = 13;
    float gateLevelScale = 0.3f;
};

// Runs a Tavrel32Core over samples in 128-sample blocks and collects the voices of each block. A last partial
// block is left out; nothing is heard at a rate of 0 or below.
std::vector<TrackedNote> RunWindTracker (const std::vector<float>& samples, int32_t sampleRate,
                                         const WindTrackerSettings& settings = {});
