#pragma once

#include <cmath>
#include <cstdint>

namespace stages
{
    // A note's MIDI number: its pitch rounded, halves away from zero. A pitch without one (non-finite or absurdly
    // large) gets a number far from every note, so no comparison of note numbers accepts it.
    inline int32_t RoundedPitch (float pitch) noexcept
    {
        return std::isfinite (pitch) && std::abs (pitch) < 1.0e6f ? static_cast<int32_t> (std::lroundf (pitch))
                                                                  : -1000000;
    }
}
