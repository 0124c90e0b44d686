#pragma once

#include <cmath>
#include <cstdint>

namespace stages
{
    // A frame entry's note number: its pitch rounded, halves away from zero; a value no note range holds for a pitch
    // without one (non-finite or absurdly large).
    inline int32_t NoteNumber (float pitch) noexcept
    {
        return std::isfinite (pitch) && std::abs (pitch) < 1.0e6f ? static_cast<int32_t> (std::lroundf (pitch))
                                                                  : -1000000;
    }
}
