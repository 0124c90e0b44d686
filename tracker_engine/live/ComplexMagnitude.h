#pragma once

#include <cmath>
#include <complex>

namespace live
{
    // |z| exactly as the C library's hypotf gives it (both squares exact in double precision, summed, rooted and
    // rounded once to single precision), without the call: the analyses take thousands a hop.
    inline float ComplexMagnitude (std::complex<float> z) noexcept
    {
        const double re = z.real();
        const double im = z.imag();
        if (std::isinf (re) || std::isinf (im))
            return INFINITY;
        return static_cast<float> (std::sqrt (re * re + im * im));
    }
}
