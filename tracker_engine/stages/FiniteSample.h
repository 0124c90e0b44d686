#pragma once

#include <algorithm>
#include <cmath>

namespace stages
{
    // An input sample as the analysers keep it: NaN and infinities become silence and the rest is limited to ±16, so
    // that no sample can spoil the histories that outlive its block.
    inline float FiniteSample (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f; }
}
