/*
 * Builds the core tracker and turns its per-hop callbacks into a note list. The tracker reports
 * through a callback with a context pointer, and that context carries the collector, a reused note
 * buffer and the rate across the whole run.
 */
#include "tools/track_offline/CoreTrackerRun.h"

#include "tracker_engine/core_tracker/GuitarTracker.h"

#include <algorithm>
#include <stdexcept>

std::unique_ptr<GuitarTracker> CreateCoreTracker (int32_t sampleRate, int32_t mode, const ScorerWeights& weights)
{
    const GuitarTrackerConfig stock { static_cast<double> (sampleRate), 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 };
    try
    {
        return std::make_unique<GuitarTracker> (stock, mode, 0.9f, 1.1f, weights);
    }
    catch (const std::invalid_argument&)
    {
        // A refused configuration becomes null, so callers test a pointer and need no handler.
        return nullptr;
    }
}

std::vector<TrackedNote> RunCoreTracker (GuitarTracker& tracker, const std::vector<float>& samples, int32_t sampleRate)
{
    struct Run
    {
        KeyedNoteCollector collector;
        std::vector<KeyedNoteCollector::KeyedPitch> notes;
        double rate;
    } run { {}, {}, static_cast<double> (sampleRate) };
    // The lambda captures nothing and reaches its state through context alone, which is why run
    // must stay alive during each Process call.
    const auto onFrame = [] (void* context, const CoreFrame* frame) {
        auto& r = *static_cast<Run*> (context);
        r.notes.clear();
        for (int32_t i = 0; i < std::clamp (frame->count, 0, CoreFrame::kMaximumNotes); ++i)
            r.notes.push_back ({ frame->notes[i].key, frame->notes[i].pitch });
        r.collector.AddFrame (r.notes, static_cast<double> (frame->time) / r.rate);
    };
    constexpr size_t kBlock = 512;
    // The last block may be shorter: 1000 samples go in as 512 and then 488.
    for (size_t first = 0; first < samples.size(); first += kBlock)
        tracker.Process (samples.data() + first, std::min (kBlock, samples.size() - first), onFrame, &run);
    return run.collector.Notes();
}
