/*
 * Both collectors turn a sequence of frames into notes, each keeping a list of finished and
 * running notes plus a record of those in the latest frame. Frames must arrive in time order,
 * because each one is compared with its predecessor only.
 */
#include "tools/track_offline/TrackedNotes.h"

#include "rack_api/SkelmorFrame.h"

#include <algorithm>
#include <cmath>

void TrackedNoteCollector::AddFrame (const SkelmorFrame& frame, double time)
{
    std::vector<size_t> now;
    const int32_t count = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t v = 0; v < count; ++v)
    {
        const auto& voice = frame.voices[v];
        // Only the previous frame is searched, so an id that returns after a gap starts a second
        // note. Indices stay valid when notes reallocates.
        const auto known = std::find_if (sounding.begin(), sounding.end(),
                                         [&] (size_t index) { return notes[index].nid == voice.nid; });
        size_t index;
        if (known != sounding.end())
        {
            index = *known;
        }
        else
        {
            index = notes.size();
            notes.push_back ({ voice.nid, voice.key, voice.strike, time, time, {}, voice.string });
        }
        notes[index].offset = time;
        notes[index].pitch.push_back ({ time, voice.NewestPitch() });
        now.push_back (index);
    }
    // Voices missing from this frame drop out here, leaving their offset at the last frame that
    // held them.
    sounding = std::move (now);
}

void KeyedNoteCollector::AddFrame (const std::vector<KeyedPitch>& frame, double time)
{
    std::erase_if (sounding, [&] (const Sounding& s) {
        return std::none_of (frame.begin(), frame.end(), [&] (const KeyedPitch& n) { return n.key == s.key; });
    });
    for (const auto& note : frame)
    {
        const auto known = std::find_if (sounding.begin(), sounding.end(),
                                         [&] (const Sounding& s) { return s.key == note.key; });
        if (known != sounding.end())
        {
            auto& tracked = notes[known->note];
            tracked.offset = time;
            tracked.pitch.push_back ({ time, note.pitch });
            continue;
        }
        // Rounding matters only at the start: 63.6 starts key 64, which later bends leave
        // unchanged. A note out of range is not recorded as sounding, so the next frame tries it
        // again.
        const auto key = std::lround (note.pitch);
        if (key < 2 || key > 127)
            continue;
        TrackedNote tracked;
        tracked.nid = static_cast<int32_t> (notes.size()) + 1;
        tracked.key = static_cast<int32_t> (key);
        tracked.onset = time;
        tracked.offset = time;
        tracked.pitch.push_back ({ time, note.pitch });
        sounding.push_back ({ note.key, notes.size() });
        notes.push_back (std::move (tracked));
    }
}
