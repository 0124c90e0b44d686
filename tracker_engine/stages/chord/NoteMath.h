#pragma once

#include "tracker_engine/live/NoteFrequency.h"

#include <cmath>
#include <cstdint>

namespace chord
{
    inline float PitchFrequency (float pitch) noexcept { return static_cast<float> (live::NoteFrequency (pitch)); }

    // True when f lies within tolerance (Hz) of harmonic n >= 1 of fundamental, n the nearest whole ratio.
    inline bool NearHarmonicOf (float f, float fundamental, float tolerance) noexcept
    {
        const long n = std::lroundf (f / fundamental);
        return n >= 1 && std::fabs (f - static_cast<float> (n) * fundamental) < tolerance;
    }
}
