#include "tools/track_offline/TrackedNotes.h"

#include "modules/framework/SkelmorFrame.h"

#include <algorithm>

void TrackedNoteCollector::AddFrame (const SkelmorFrame& frame, double time)
{
    std::vector<size_t> now;
    const int32_t count = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t v = 0; v < count; ++v)
    {
        const auto& voice = frame.voices[v];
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
            notes.push_back ({ voice.nid, voice.key, voice.strike, time, time, {} });
        }
        notes[index].offset = time;
        notes[index].pitch.push_back ({ time, voice.NewestPitch() });
        now.push_back (index);
    }
    sounding = std::move (now);
}
