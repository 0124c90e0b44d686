#pragma once

#include <algorithm>
#include <cmath>

namespace brass
{
    // (3 - 2x)·x² of x clamped to [0, 1]: the brass voices' S-shaped ramp.
    inline double Smoothstep (double x)
    {
        x = std::clamp (x, 0.0, 1.0);
        return (3.0 - 2.0 * x) * x * x;
    }

    // A knob's evaluated value as the brass modules use it: clamped to [0, 1], 0 when not a number.
    inline float UnitKnob (float v)
    {
        return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
    }
}
