/*
 * Designs cascaded filter sections from a cut-off and a rate, then clears their memories, so a
 * redesign restarts the filter from silence.
 */
#include "dsp/effects/ButterworthFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void ButterworthFilter::Design (Kind kind, int32_t order, double cutoffHz, double sampleRate)
{
    // Order 4 fills both entries of the section array; a higher one would overrun it.
    order = std::clamp (order, 1, 4);
    // The cut-off must stay below half the rate, where the tangent runs to infinity. A quarter of
    // the rate gives k = 1.
    const double k = std::tan (std::numbers::pi * cutoffHz / sampleRate);
    const bool low = kind == Kind::lowPass;
    sectionCount = 0;
    if (order % 2 == 1)
    {
        auto& s = sections[sectionCount++];
        const double norm = 1.0 / (1.0 + k);
        s = Section {};
        s.b0 = low ? k * norm : norm;
        s.b1 = low ? s.b0 : -s.b0;
        s.b2 = 0.0;
        s.a1 = (k - 1.0) * norm;
        s.a2 = 0.0;
    }
    for (int32_t i = 1; i <= order / 2; ++i)
    {
        // The pole pair's angle from the negative real axis.
        const double angle = order % 2 == 1 ? i * std::numbers::pi / order : (2.0 * i - 1.0) * std::numbers::pi / (2.0 * order);
        // Order 4 has angles of 22.5 and 67.5 degrees, giving q of about 0.54 and 1.31; order 2
        // gives 0.707.
        const double q = 1.0 / (2.0 * std::cos (angle));
        const double norm = 1.0 / (1.0 + k / q + k * k);
        auto& s = sections[sectionCount++];
        s = Section {};
        s.b0 = low ? k * k * norm : norm;
        s.b1 = low ? 2.0 * s.b0 : -2.0 * s.b0;
        s.b2 = s.b0;
        s.a1 = 2.0 * (k * k - 1.0) * norm;
        s.a2 = (1.0 - k / q + k * k) * norm;
    }
    Reset();
}

void ButterworthFilter::Reset() noexcept
{
    for (auto& s : sections)
        s.s1 = s.s2 = 0.0;
}
