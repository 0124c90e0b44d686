/*
 * Turns three pot positions into a digital third-order filter and runs it. Design takes the
 * s-domain polynomials from AnalogResponse, applies the bilinear transform and divides by the
 * leading denominator term; it touches no filter state. Process uses whatever coefficients were
 * set last and carries three memories from one block to the next.
 */
#include "dsp/effects/ToneStack.h"

#include <algorithm>
#include <cmath>

ToneStack::Analog ToneStack::AnalogResponse (const Components& k, float bass, float middle, float treble)
{
    const double l = std::clamp (bass, 0.0f, 1.0f);
    // The logarithmic taper spans 3.5 decades: position 1 gives 1, 0.5 gives about 0.0178, and 0
    // gives about 0.000316, so m never reaches zero.
    const double m = std::pow (10.0, 3.5 * (std::clamp (middle, 0.0f, 1.0f) - 1.0));
    const double t = std::clamp (treble, 0.0f, 1.0f);
    const double r1 = k.r1, r2 = k.r2, r3 = k.r3, r4 = k.r4, c1 = k.c1, c2 = k.c2, c3 = k.c3;
    Analog a {};
    a.b1 = t * c1 * r1 + m * c3 * r3 + l * (c1 * r2 + c2 * r2) + (c1 * r3 + c2 * r3);
    a.b2 = t * (c1 * c2 * r1 * r4 + c1 * c3 * r1 * r4) - m * m * (c1 * c3 * r3 * r3 + c2 * c3 * r3 * r3)
           + m * (c1 * c3 * r1 * r3 + c1 * c3 * r3 * r3 + c2 * c3 * r3 * r3)
           + l * (c1 * c2 * r1 * r2 + c1 * c2 * r2 * r4 + c1 * c3 * r2 * r4)
           + l * m * (c1 * c3 * r2 * r3 + c2 * c3 * r2 * r3) + (c1 * c2 * r1 * r3 + c1 * c2 * r3 * r4 + c1 * c3 * r3 * r4);
    const double c123 = c1 * c2 * c3;
    a.b3 = l * m * c123 * (r1 * r2 * r3 + r2 * r3 * r4) - m * m * c123 * (r1 * r3 * r3 + r3 * r3 * r4)
           + m * c123 * (r1 * r3 * r3 + r3 * r3 * r4) + t * c123 * r1 * r3 * r4 - t * m * c123 * r1 * r3 * r4
           + t * l * c123 * r1 * r2 * r4;
    a.a1 = (c1 * r1 + c1 * r3 + c2 * r3 + c2 * r4 + c3 * r4) + m * c3 * r3 + l * (c1 * r2 + c2 * r2);
    a.a2 = m * (c1 * c3 * r1 * r3 - c2 * c3 * r3 * r4 + c1 * c3 * r3 * r3 + c2 * c3 * r3 * r3)
           + l * m * (c1 * c3 * r2 * r3 + c2 * c3 * r2 * r3) - m * m * (c1 * c3 * r3 * r3 + c2 * c3 * r3 * r3)
           + l * (c1 * c2 * r2 * r4 + c1 * c2 * r1 * r2 + c1 * c3 * r2 * r4 + c2 * c3 * r2 * r4)
           + (c1 * c2 * r1 * r4 + c1 * c3 * r1 * r4 + c1 * c2 * r3 * r4 + c1 * c2 * r1 * r3 + c1 * c3 * r3 * r4
              + c2 * c3 * r3 * r4);
    a.a3 = l * m * c123 * (r1 * r2 * r3 + r2 * r3 * r4) - m * m * c123 * (r1 * r3 * r3 + r3 * r3 * r4)
           + m * c123 * (r3 * r3 * r4 + r1 * r3 * r3 - r1 * r3 * r4) + l * c123 * r1 * r2 * r4 + c123 * r1 * r3 * r4;
    return a;
}

ToneStack::Coefficients ToneStack::Design (const Components& components, double sampleRate, float bass,
                                           float middle, float treble)
{
    const auto a = AnalogResponse (components, bass, middle, treble);
    // s = c (1 - 1/z) / (1 + 1/z), both polynomials multiplied out by (1 + 1/z)^3.
    const double c = 2.0 * sampleRate, c2 = c * c, c3 = c2 * c;
    // The numerator has no constant term, so B0 + B1 + B2 + B3 cancels to zero and the filter
    // blocks DC at every pot setting.
    const double B0 = a.b1 * c + a.b2 * c2 + a.b3 * c3;
    const double B1 = a.b1 * c - a.b2 * c2 - 3.0 * a.b3 * c3;
    const double B2 = -a.b1 * c - a.b2 * c2 + 3.0 * a.b3 * c3;
    const double B3 = -a.b1 * c + a.b2 * c2 - a.b3 * c3;
    // For positive component values and clamped pots, the negative m terms in a1..a3 are
    // outweighed by their positive partners (m - m * m and 1 - m are not negative). A0 is
    // therefore at least 1 and the divisions below cannot hit zero.
    const double A0 = 1.0 + a.a1 * c + a.a2 * c2 + a.a3 * c3;
    const double A1 = 3.0 + a.a1 * c - a.a2 * c2 - 3.0 * a.a3 * c3;
    const double A2 = 3.0 - a.a1 * c - a.a2 * c2 + 3.0 * a.a3 * c3;
    const double A3 = 1.0 - a.a1 * c + a.a2 * c2 - a.a3 * c3;
    Coefficients out;
    out.b0 = static_cast<float> (B0 / A0);
    out.b1 = static_cast<float> (B1 / A0);
    out.b2 = static_cast<float> (B2 / A0);
    out.b3 = static_cast<float> (B3 / A0);
    out.a1 = static_cast<float> (A1 / A0);
    out.a2 = static_cast<float> (A2 / A0);
    out.a3 = static_cast<float> (A3 / A0);
    return out;
}

void ToneStack::Process (const float* input, float* output, int32_t n) noexcept
{
    const auto& k = coefficients;
    for (int32_t i = 0; i < n; ++i)
    {
        const float x = input[i];
        // Transposed direct form II: y needs the old s0, and each memory takes in the next one
        // before that is overwritten, so these four lines must keep their order. Reading x first
        // is what lets input and output be the same array.
        const float y = k.b0 * x + s0;
        s0 = k.b1 * x + s1 - k.a1 * y;
        s1 = k.b2 * x + s2 - k.a2 * y;
        s2 = k.b3 * x - k.a3 * y;
        output[i] = y;
    }
}
