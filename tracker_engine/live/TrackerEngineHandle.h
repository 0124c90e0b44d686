#pragma once

#include "tracker_engine/live/TrackerEngine.h"

#include <memory>

// The tracker library's C-style interface. A handle owns one engine of a kind:
//   0: the stage chain topped by the neighbours stage (neighbors::Create, profile 3);
//   1: the decision engine decision73::Tracker around the evidence tracker.
// A build of the library that lacks a kind's stages answers null for that kind.
struct TrackerEngineHandle
{
    std::unique_ptr<live::TrackerEngine> engine;
};

extern "C"
{
    // Null unless sampleRate is exactly 44100.0 or 48000.0 and kind is 0 or 1; null as well when building the engine
    // throws, whatever the exception.
    TrackerEngineHandle* CreateTrackerEngine (int kind, double sampleRate);

    // A null handle or a count of 0 does nothing. Null samples stand for count zeros; a null callback still advances
    // the engine. Each delivered frame is a copy whose notes past its count are zero.
    void ProcessTrackerEngine (TrackerEngineHandle* handle, const float* samples, size_t count,
                               TrackerFrameCallback callback, void* user);

    void ResetTrackerEngine (TrackerEngineHandle* handle);
    void DestroyTrackerEngine (TrackerEngineHandle* handle);
}

namespace live
{
    // Builds the engine of a kind at a supported rate; null for a kind it does not build.
    using TrackerEngineBuilder = std::unique_ptr<TrackerEngine> (*) (int kind, double sampleRate);

    // CreateTrackerEngine with another builder in place of the library's own kinds.
    TrackerEngineHandle* CreateTrackerEngineWith (int kind, double sampleRate, TrackerEngineBuilder builder);

    // True for the two rates the library runs at.
    bool IsSupportedTrackerRate (double sampleRate) noexcept;
}
