#pragma once

#include "tools/track_offline/TrackedNotes.h"

#include <cstdint>
#include <vector>

// Runs the "Tavrel 3.1" core over samples in 128-sample blocks as its module runs it at the interface's default
// input gain (0 dB) and gate (0.14), and collects the voices of each block. A last partial block is left out.
std::vector<TrackedNote> RunFlashTracker (const std::vector<float>& samples, int32_t sampleRate);
