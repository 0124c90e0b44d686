#pragma once

#include "tools/track_offline/TrackedNotes.h"

#include <cstdint>
#include <memory>
#include <vector>

class GuitarTracker;
struct ScorerWeights;

// The core guitar tracker with the stock configuration at the given rate, as track-offline runs it: in its monophonic
// mode (1), or guided (2: the learned scorer led by the monophonic tracker) with the scorer's networks from weights;
// null at a rate it does not support (outside 32 to 96 kHz).
std::unique_ptr<GuitarTracker> CreateCoreTracker (int32_t sampleRate, int32_t mode, const ScorerWeights& weights);

// Feeds the samples through the tracker in 512-sample blocks and follows each hop's notes by key, as the tracker
// library's clients do. A last partial hop is left out.
std::vector<TrackedNote> RunCoreTracker (GuitarTracker& tracker, const std::vector<float>& samples, int32_t sampleRate);
