#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/NoteNumber.h"

#include <algorithm>
#include <cstdint>

namespace stages
{
    // The entries of a frame that are valid, whatever its count field says.
    inline int32_t ValidCount (const TrackerFrame& frame) noexcept
    {
        return std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);
    }

    // The entry with note number n when exactly one entry has it, else -1.
    inline int32_t SoleEntryWithNumber (const TrackerFrame& frame, int32_t n) noexcept
    {
        int32_t found = -1;
        for (int32_t i = 0; i < ValidCount (frame); ++i)
            if (NoteNumber (frame.notes[i].pitch) == n)
            {
                if (found >= 0)
                    return -1;
                found = i;
            }
        return found;
    }

    // The first entry with the key, -1 for none.
    inline int32_t IndexOfKey (const TrackerFrame& frame, uint64_t key) noexcept
    {
        for (int32_t i = 0; i < ValidCount (frame); ++i)
            if (frame.notes[i].key == key)
                return i;
        return -1;
    }

    inline bool HasKey (const TrackerFrame& frame, uint64_t key) noexcept { return IndexOfKey (frame, key) >= 0; }
}
