#pragma once

#include "tools/track_offline/TrackedNotes.h"

#include <cstdint>
#include <memory>
#include <vector>

class GuitarTracker;

// The core guitar tracker in its monophonic mode with the stock configuration at the given rate, as track-offline
// runs it; null at a rate it does not support (outside 32 to 96 kHz).
std::unique_ptr<GuitarTracker> CreateMonophonicCoreTracker (int32_t sampleRate);

// Feeds the samples through the tracker in 512-sample blocks and follows each hop's notes by key, as the tracker
// library's clients do. A last partial hop is left out.
std::vector<TrackedNote> RunCoreTracker (GuitarTracker& tracker, const std::vector<float>& samples, int32_t sampleRate);
