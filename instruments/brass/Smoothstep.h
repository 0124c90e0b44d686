#pragma once

#include <algorithm>

namespace brass
{
    // (3 - 2x)·x² of x clamped to [0, 1]: the brass voices' S-shaped ramp.
    inline double Smoothstep (double x)
    {
        x = std::clamp (x, 0.0, 1.0);
        return (3.0 - 2.0 * x) * x * x;
    }
}
