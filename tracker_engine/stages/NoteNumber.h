#pragma once

#include <cmath>
#include <cstdint>

namespace stages
{
    // The MIDI note of a pitch: rounded, halves away from zero. A pitch with no such note (not finite, or far outside
    // any instrument's range) gets a number no note test accepts.
    inline int32_t NoteNumber (float pitch) noexcept
    {
        return std::isfinite (pitch) && std::abs (pitch) < 1.0e6f ? static_cast<int32_t> (std::lroundf (pitch))
                                                                  : -1000000;
    }

    // The MIDI key of a pitch, rounded as NoteNumber and held to 0..127; a pitch that is no number counts as 0.
    inline int32_t MidiKey (float pitch) noexcept
    {
        if (! (pitch > 0.0f))
            return 0;
        return pitch >= 127.0f ? 127 : static_cast<int32_t> (std::lroundf (pitch));
    }
}
