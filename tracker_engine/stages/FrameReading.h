#pragma once

#include "tracker_engine/live/TrackerEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace stages
{
    // The MIDI key of a fractional pitch, halves rounded away from zero. A pitch that is not a finite number of
    // reasonable size has no key: it gets the lowest int32, which matches no note and no range.
    inline int32_t RoundedPitch (float pitch) noexcept
    {
        if (! (std::abs (pitch) < 1.0e6f))
            return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t> (std::lroundf (pitch));
    }

    // The number of valid notes of a frame, never more than it has room for.
    inline int32_t NoteCount (const TrackerFrame& frame) noexcept
    {
        return std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);
    }
}
