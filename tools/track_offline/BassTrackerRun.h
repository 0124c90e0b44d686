#pragma once

#include "tools/track_offline/TrackedNotes.h"

#include <cstdint>
#include <vector>

// Runs the bass tracker's analysis over samples in 128-sample hops as its module runs it at the interface's default
// input gain (0 dB) and gate (0.14), and collects the voices of each hop. A last partial hop is left out; nothing is
// heard at a rate of 0 or below.
std::vector<TrackedNote> RunBassTracker (const std::vector<float>& samples, int32_t sampleRate, int32_t lowestNote = 28,
                                         int32_t polyphony = 2);
