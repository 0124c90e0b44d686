/*
 * Designs shelving and peaking equaliser filters and runs them over samples in place. Each design
 * derives common terms from the parameters, builds six coefficients and scales them down to the
 * five that the processing loop uses. The sample rate and quality are divisors and must not be
 * zero.
 */
#include "dsp/audiotools/Biquad.h"

#include <cmath>
#include <numbers>

namespace recursive_linear_filter
{
    namespace
    {
        // The designs unpack these by position, so the order of the members matters.
        struct Terms
        {
            double a, cosine, alpha;
        };

        Terms TermsOf (const BiquadParams& p)
        {
            // Dividing by 40 makes a the square root of the linear gain, since the designs apply
            // it twice: 6 dB gives about 1.41, and its square is about 2.
            const double w0 = 2.0 * std::numbers::pi * p.frequency / p.sampleRate;
            return { std::pow (10.0, p.gainDb / 40.0), std::cos (w0), std::sin (w0) / (2.0 * p.quality) };
        }

        Biquad::Coefficients Normalise (double b0, double b1, double b2, double a0, double a1, double a2)
        {
            // With a0 scaled to 1, the loop needs no division per sample.
            return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
        }
    }

    void Biquad::Process (float* samples, int32_t n) noexcept
    {
        const auto& k = coefficients;
        for (int32_t i = 0; i < n; ++i)
        {
            const double x = samples[i];
            const double y = k.b0 * x + s1;
            // s1 must take the old s2 before the next line replaces it. Both outlive the call, so
            // a signal may be split into blocks anywhere without a break.
            s1 = k.b1 * x - k.a1 * y + s2;
            s2 = k.b2 * x - k.a2 * y;
            samples[i] = static_cast<float> (y);
        }
    }

    Biquad::Coefficients LowShelf::Design (const BiquadParams& params)
    {
        // The gain is a squared at frequency zero and falls to 1 at half the sample rate.
        const auto [a, c, alpha] = TermsOf (params);
        const double root = 2.0 * std::sqrt (a) * alpha;
        return Normalise (a * ((a + 1.0) - (a - 1.0) * c + root), 2.0 * a * ((a - 1.0) - (a + 1.0) * c),
                          a * ((a + 1.0) - (a - 1.0) * c - root), (a + 1.0) + (a - 1.0) * c + root,
                          -2.0 * ((a - 1.0) + (a + 1.0) * c), (a + 1.0) + (a - 1.0) * c - root);
    }

    Biquad::Coefficients Peaking::Design (const BiquadParams& params)
    {
        // At 0 dB a is 1, so both halves of the filter match and cancel out.
        const auto [a, c, alpha] = TermsOf (params);
        return Normalise (1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a);
    }

    Biquad::Coefficients HighShelf::Design (const BiquadParams& params)
    {
        // Mirrors the low shelf: gain 1 at frequency zero, a squared at half the sample rate.
        const auto [a, c, alpha] = TermsOf (params);
        const double root = 2.0 * std::sqrt (a) * alpha;
        return Normalise (a * ((a + 1.0) + (a - 1.0) * c + root), -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
                          a * ((a + 1.0) + (a - 1.0) * c - root), (a + 1.0) - (a - 1.0) * c + root,
                          2.0 * ((a - 1.0) - (a + 1.0) * c), (a + 1.0) - (a - 1.0) * c - root);
    }
}
