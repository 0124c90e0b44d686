#pragma once

#include "tools/track_offline/TrackedNotes.h"

#include <cstdint>
#include <vector>

// Runs the cello tracker's spectrum module and note tracker over samples in 256-sample hops as its module runs them
// at the knobs' defaults (INPUT GAIN 0 dB, NOISE FLOOR -80 dB, duophonic) with the interface's default gate (0.14)
// and the range of the given lowest note, and collects the voices of each hop. A last partial hop is left out;
// nothing is heard at a rate of 0 or below.
std::vector<TrackedNote> RunCelloTracker (const std::vector<float>& samples, int32_t sampleRate, int32_t lowestNote = 36);
