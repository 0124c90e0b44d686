/*
 * Counts samples into hops and turns a script into frames. Process cuts a call at hop borders, and
 * a hop that completes builds a frame on the stack and passes it to the callback; null samples
 * advance the time without touching the loudest level.
 */
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"

#include <algorithm>
#include <cmath>

ScriptedTrackerEngine::ScriptedTrackerEngine (std::vector<ScriptedNote> notes) : script (std::move (notes)) {}

void ScriptedTrackerEngine::Process (const float* samples, size_t count, TrackerFrameCallback callback, void* context)
{
    // The sizes go into a ring, and calls of 0 samples are recorded too.
    callSizes[calls++ % kRecordedCalls] = count;
    while (count > 0)
    {
        const size_t piece = grid.NextPiece (count);
        if (samples != nullptr)
        {
            for (size_t i = 0; i < piece; ++i)
                loudest = std::max (loudest, std::fabs (samples[i]));
            samples += piece;
        }
        samplesTaken += piece;
        count -= piece;
        if (! grid.Advance (piece))
            continue;

        TrackerFrame frame;
        frame.header = samplesTaken;
        for (auto& note : frame.notes)
            note = { kUnusedKey, 1.0f, 1.0f };
        for (size_t i = 0; i < script.size() && frame.count < TrackerFrame::kMaximumNotes; ++i)
            if (script[i].firstHop <= hops && hops <= script[i].lastHop)
                frame.notes[frame.count++]
                    = { KeyOf (i), script[i].pitch, 440.0f * std::exp2 ((script[i].pitch - 69.0f) / 12.0f) };
        // Counted before the callback, so a client reading HopsCompleted there sees this hop
        // included.
        ++hops;
        if (callback != nullptr)
            callback (context, &frame);
    }
}

void ScriptedTrackerEngine::Reset()
{
    grid.Reset();
    samplesTaken = 0;
    hops = 0;
    loudest = 0.0f;
    // The call count and recorded sizes outlive a reset, so marks taken before it stay valid.
    ++resets;
}

std::vector<size_t> ScriptedTrackerEngine::CallSizesSince (uint64_t mark) const
{
    std::vector<size_t> sizes;
    // Older sizes have been overwritten: after 20 calls, mark 0 starts at call 4.
    for (uint64_t call = std::max (mark, calls > kRecordedCalls ? calls - kRecordedCalls : 0); call < calls; ++call)
        sizes.push_back (callSizes[call % kRecordedCalls]);
    return sizes;
}
