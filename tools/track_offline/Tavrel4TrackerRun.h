#pragma once

#include "tools/track_offline/TrackedNotes.h"

#include <cstdint>
#include <vector>

// Runs the "Tavrel 4" tracker module over samples in 128-sample hops, with the tracker library's engines, at the
// interface's default input gain (0 dB) and gate (0.14) and the model knob's first (engine kind 0) or second (kind 1)
// model, and collects the voices of each hop. A last partial hop is left out; nothing at a rate the library lacks.
std::vector<TrackedNote> RunTavrel4Tracker (const std::vector<float>& samples, int32_t sampleRate, int model = 1);
