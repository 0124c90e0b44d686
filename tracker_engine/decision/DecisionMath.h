#pragma once

#include "tracker_engine/live/ComplexMagnitude.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

// Small single-precision helpers the decision stage's measurements share.
namespace decision73
{
    // A value below low becomes low; otherwise the smaller of the value and high.
    inline float Clamp (float value, float low, float high) noexcept
    {
        return value < low ? low : std::min (value, high);
    }

    // magnitude · (cos angle, sin angle); a NaN angle or a negative or NaN magnitude gives NaN components.
    inline std::complex<float> Polar (float magnitude, float angle) noexcept
    {
        if (! (magnitude >= 0.0f))
            return { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() };
        return { magnitude * std::cos (angle), magnitude * std::sin (angle) };
    }

    inline float Magnitude (std::complex<float> value) noexcept { return live::ComplexMagnitude (value); }
}
