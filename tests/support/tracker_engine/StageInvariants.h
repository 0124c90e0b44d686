#pragma once

#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// The behaviour every stage of the tracker library shares, checked on any stage: the stage is built around a
// ScriptedTrackerEngine playing a script and fed an input, and each check reports its failures through GoogleTest.
namespace StageInvariants
{
    // Builds the stage under test around inner. The innermost stream, which owns its tracker, ignores inner.
    using StageFactory = std::function<std::unique_ptr<live::TrackerEngine> (std::unique_ptr<live::TrackerEngine> inner)>;

    struct Setup
    {
        StageFactory build;
        // The notes the inner engine reports.
        std::vector<ScriptedNote> script;
        // At least eight hops of input; the stage's own analysis should have something to do in it.
        std::vector<float> input;
        // False for the innermost stream: its spans and Reset cannot be seen through the scripted engine.
        bool wrapsInner = true;
    };

    // Feeds samples (null for silence) in calls of chunk samples and returns the frames, notes past each count
    // cleared.
    std::vector<TrackerFrame> Run (live::TrackerEngine& engine, const float* samples, size_t count, size_t chunk);

    // Equal times, counts and valid notes, bit for bit.
    testing::AssertionResult SameFrames (const std::vector<TrackerFrame>& expected,
                                         const std::vector<TrackerFrame>& actual);

    // Calls of 1, 37, 128, 300 and 1000 samples give identical frames, one per 128 samples at times 128·k.
    void CheckSplitsAndTimes (const Setup& setup);
    // From hop position 100, a 300-sample call reaches the inner engine as spans of 28, 128, 128 and 16 and reports
    // three frames; the next frame comes 112 samples later. A call of 0 samples does nothing.
    void CheckSpans (const Setup& setup);
    // A Reset in mid-hop (the inner engine reset too) leaves the stage as a fresh one.
    void CheckResetMidHop (const Setup& setup);
    // Running without a callback advances the stage exactly as running with one.
    void CheckNullCallback (const Setup& setup);
    // Null samples are zeros; NaN and infinities give the frames of zeros in their place.
    void CheckSilenceAndNonFinite (const Setup& setup);
    // Process, the per-hop refinement and Reset take nothing from the heap.
    void CheckNoAllocation (const Setup& setup);

    // All of the above.
    void CheckAll (const Setup& setup);
}
