/*
 * Cuts a recording into hops, has the engine process each in turn, and reduces the frame handed to
 * the callback to keyed pitches, from which a collector builds the note list.
 */
#include "tools/track_offline/TrackerEngineRun.h"

#include "tracker_engine/live/TrackerEngineHandle.h"

#include <algorithm>

namespace
{
    void KeepFrame (void* context, const TrackerFrame* frame)
    {
        *static_cast<TrackerFrame*> (context) = *frame;
    }
}

std::vector<TrackedNote> RunTrackerEngine (TrackerEngineHandle* engine, const std::vector<float>& samples,
                                           int32_t sampleRate)
{
    KeyedNoteCollector collector;
    std::vector<KeyedNoteCollector::KeyedPitch> notes;
    for (size_t first = 0; first + live::kHopLength <= samples.size(); first += live::kHopLength)
    {
        TrackerFrame frame;
        ProcessTrackerEngine (engine, samples.data() + first, live::kHopLength, KeepFrame, &frame);
        notes.clear();
        // The clamp keeps the index inside frame.notes whatever count the engine reports.
        for (int32_t i = 0; i < std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes); ++i)
            notes.push_back ({ frame.notes[i].key, frame.notes[i].pitch });
        // A hop is stamped with its end: at 48000 Hz the first lands at 128 / 48000, about 2.67
        // ms.
        collector.AddFrame (notes, static_cast<double> (first + live::kHopLength) / sampleRate);
    }
    return collector.Notes();
}
