#include "tools/track_offline/TrackerEngineRun.h"

#include "tracker_engine/live/TrackerEngineHandle.h"

#include <algorithm>
#include <cmath>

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
    struct Sounding
    {
        uint64_t key;
        size_t note;
    };
    std::vector<TrackedNote> notes;
    std::vector<Sounding> sounding;
    for (size_t first = 0; first + live::kHopLength <= samples.size(); first += live::kHopLength)
    {
        TrackerFrame frame;
        ProcessTrackerEngine (engine, samples.data() + first, live::kHopLength, KeepFrame, &frame);
        const double time = static_cast<double> (first + live::kHopLength) / sampleRate;
        const auto notesOfFrame = frame.notes + std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);

        std::erase_if (sounding, [&] (const Sounding& s) {
            return std::none_of (frame.notes, notesOfFrame, [&] (const TrackerNote& n) { return n.key == s.key; });
        });
        for (auto* note = frame.notes; note != notesOfFrame; ++note)
        {
            const auto known = std::find_if (sounding.begin(), sounding.end(),
                                             [&] (const Sounding& s) { return s.key == note->key; });
            if (known != sounding.end())
            {
                auto& tracked = notes[known->note];
                tracked.offset = time;
                tracked.pitch.push_back ({ time, note->pitch });
                continue;
            }
            const auto key = std::lround (note->pitch);
            if (key < 2 || key > 127)
                continue;
            TrackedNote tracked;
            tracked.nid = static_cast<int32_t> (notes.size()) + 1;
            tracked.key = static_cast<int32_t> (key);
            tracked.onset = time;
            tracked.offset = time;
            tracked.pitch.push_back ({ time, note->pitch });
            sounding.push_back ({ note->key, notes.size() });
            notes.push_back (std::move (tracked));
        }
    }
    return notes;
}
