#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// The recognition processors' compressed scale of a bin's power: never negative, logarithmic above a third of the
// power's 1/e floor. Both processors read it only at their keys' harmonic bins, so a hop's levels are worked out when
// first read.
namespace CompressedLevel
{
    constexpr double kInverseE = 0.3678794411713131;

    // Below every compressed level: the mark of a bin not yet worked out this hop.
    constexpr float kNotWorkedOut = -1.0f;

    inline float Of (float power) noexcept
    {
        const float third = power / 3.0f;
        return static_cast<float> (std::max (0.0, (1.0 + std::log (static_cast<double> (third) + kInverseE)) / 1.5));
    }

    inline float At (float* compressed, const float* spectrum, int32_t bin) noexcept
    {
        static const float silentLevel = Of (0.0f);
        if (compressed[bin] == kNotWorkedOut)
            compressed[bin] = spectrum[bin] == 0.0f ? silentLevel : Of (spectrum[bin]);
        return compressed[bin];
    }
}
