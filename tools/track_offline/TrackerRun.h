#pragma once

#include "tools/track_offline/TrackedNotes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RecognitionProcessor;

// The trackers the harness can run.
enum class TrackerKind
{
    Monophonic,
    Polyphonic
};

// The processor and its settings as the "Tavrel 3" tracker builds it for a tracking model; null for an unsupported
// sample rate.
std::unique_ptr<RecognitionProcessor> CreateTracker (TrackerKind kind, int32_t sampleRate);

// Feeds samples through the processor in 256-sample hops, scaled as the tracker module scales its input (0 dB input
// gain, then 0.1), and collects the voices of each analysed hop. A last partial hop is left out.
std::vector<TrackedNote> RunTracker (RecognitionProcessor& processor, const std::vector<float>& samples,
                                     int32_t sampleRate);
