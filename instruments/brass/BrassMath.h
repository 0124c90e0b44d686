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

    // A decaying level below 1e-30 taken as silence: left alone it would sink into the subnormal numbers, and a level
    // that decays by a factor each sample stays on their smallest, where every product is many times slower unless
    // the thread flushes them to zero.
    inline double Decayed (double x)
    {
        return std::abs (x) < 1e-30 ? 0.0 : x;
    }

    // A knob's evaluated value as the brass modules use it: clamped to [0, 1], 0 when not a number.
    inline float UnitKnob (float v)
    {
        return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
    }
}
