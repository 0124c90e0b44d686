#pragma once

#include "tools/track_offline/TrackedNotes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ExpressiveTracker;
class RecognitionProcessor;

// The trackers the harness can run.
enum class TrackerKind
{
    Monophonic,
    Polyphonic,
    // The polyphonic recogniser followed by the highway tracker.
    Expressive
};

// The processor and its settings as the "Tavrel 3" tracker builds it for the monophonic or polyphonic tracking model;
// null for an unsupported sample rate or the expressive model (ExpressiveTracker).
std::unique_ptr<RecognitionProcessor> CreateTracker (TrackerKind kind, int32_t sampleRate);

// Feeds samples through the processor in 256-sample hops, scaled as the tracker module scales its input (0 dB input
// gain, then 0.1), and collects the voices of each analysed hop. A last partial hop is left out.
std::vector<TrackedNote> RunTracker (RecognitionProcessor& processor, const std::vector<float>& samples,
                                     int32_t sampleRate);

// The same for the expressive model, whose spectrum module sees the input at 0 dB gain.
std::vector<TrackedNote> RunTracker (ExpressiveTracker& tracker, const std::vector<float>& samples, int32_t sampleRate);
