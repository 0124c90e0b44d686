#pragma once

#include "tracker_engine/live/NoteFrequency.h"

#include <cmath>
#include <cstdint>

namespace chord
{
    inline float PitchFrequency (float pitch) noexcept { return static_cast<float> (live::NoteFrequency (pitch)); }

    // True when f lies within tolerance (Hz) of harmonic n >= 1 of fundamental, n the nearest whole ratio. A
    // fundamental that is not a positive frequency has no harmonics.
    inline bool NearHarmonicOf (float f, float fundamental, float tolerance) noexcept
    {
        if (! (fundamental > 0.0f))
            return false;
        const long n = std::lroundf (f / fundamental);
        return n >= 1 && std::fabs (f - static_cast<float> (n) * fundamental) < tolerance;
    }
}
