#include "shell/bridge/HalfBandFilter.h"

#include <cmath>
#include <numbers>

namespace
{
    constexpr double transitionWidth = 0.01;
    constexpr int filterOrder = 2 * HalfBandFilter::numCoefficients + 1;
    constexpr double termLimit = 1e-100;

    // Integer power by repeated squaring, so the series terms come out the same on every platform.
    double IntegerPower (double base, long exponent)
    {
        double result = 1.0;

        while (exponent > 0)
        {
            if ((exponent & 1) != 0)
                result *= base;

            base *= base;
            exponent >>= 1;
        }

        return result;
    }
}

// A first-order allpass section delays low frequencies by (1 - c) / (1 + c) samples of the lower rate, at which both
// paths run; the two paths together carry a signal down and back up, so the round trip is twice their sum.
double HalfBandFilter::RoundTripDelay()
{
    double sum = 0.0;
    for (const double c : DesignCoefficients())
        sum += (1.0 - c) / (1.0 + c);
    return 2.0 * sum;
}

std::array<double, HalfBandFilter::numCoefficients> HalfBandFilter::DesignCoefficients()
{
    const double pi = std::numbers::pi;
    const double k = std::pow (std::tan ((1.0 - 2.0 * transitionWidth) * pi / 4.0), 2.0);
    const double kPrime = std::pow (1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - kPrime) / (1.0 + kPrime);
    const double e4 = e * e * e * e;
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));

    std::array<double, numCoefficients> coefficients {};

    for (int i = 0; i < numCoefficients; ++i)
    {
        const double c = i + 1;

        double num = 0.0;
        for (long j = 0;; ++j)
        {
            const double term = ((j & 1) != 0 ? -1.0 : 1.0) * IntegerPower (q, j * (j + 1))
                                * std::sin ((2 * j + 1) * c * pi / filterOrder);
            num += term;
            if (std::abs (term) <= termLimit)
                break;
        }
        num *= std::pow (q, 0.25);

        double den = 0.5;
        for (long j = 1;; ++j)
        {
            const double term = ((j & 1) != 0 ? -1.0 : 1.0) * IntegerPower (q, j * j)
                                * std::cos (2 * j * c * pi / filterOrder);
            den += term;
            if (std::abs (term) <= termLimit)
                break;
        }

        const double w = (num / den) * (num / den);
        const double xw = std::sqrt ((1.0 - w * k) * (1.0 - w / k)) / (1.0 + w);
        coefficients[(size_t) i] = (1.0 - xw) / (1.0 + xw);
    }

    return coefficients;
}

void HalfBandFilter::SetCoefficients (const std::array<float, numCoefficients>& coefficients)
{
    for (size_t r = 0; r < c.size(); ++r)
        c[r] = Lanes { coefficients[2 * r], coefficients[2 * r + 1] };
}

void HalfBandFilter::Reset()
{
    x = {};
    y = {};
}

namespace
{
    // The four steps of both paths with the state held in registers for a whole run of samples.
    template <typename Lanes>
    struct Sections
    {
        Lanes c0, c1, c2, c3, x0, x1, x2, x3, y0, y1, y2, y3;

        static Lanes Step (Lanes v, Lanes c, Lanes& x, Lanes& y)
        {
            const Lanes t = (v - y) * c + x;
            x = v;
            y = t;
            return t;
        }

        Lanes Run (Lanes v)
        {
            v = Step (v, c0, x0, y0);
            v = Step (v, c1, x1, y1);
            v = Step (v, c2, x2, y2);
            return Step (v, c3, x3, y3);
        }
    };
}

void HalfBandFilter::Decimate (const float* input, float* output, int numOutput)
{
    Sections<Lanes> s { c[0], c[1], c[2], c[3], x[0], x[1], x[2], x[3], y[0], y[1], y[2], y[3] };

    for (int i = 0; i < numOutput; ++i)
    {
        // Path A takes the later sample of the pair, path B the earlier one.
        const Lanes v = s.Run (Lanes { input[2 * i + 1], input[2 * i] });
        output[i] = 0.5f * (v[0] + v[1]);
    }

    x = { s.x0, s.x1, s.x2, s.x3 };
    y = { s.y0, s.y1, s.y2, s.y3 };
}

void HalfBandFilter::Interpolate (const float* input, float* output, int numInput)
{
    Sections<Lanes> s { c[0], c[1], c[2], c[3], x[0], x[1], x[2], x[3], y[0], y[1], y[2], y[3] };

    for (int i = 0; i < numInput; ++i)
    {
        const float sample = input[i];
        const Lanes v = s.Run (Lanes { sample, sample });
        output[2 * i] = v[0];
        output[2 * i + 1] = v[1];
    }

    x = { s.x0, s.x1, s.x2, s.x3 };
    y = { s.y0, s.y1, s.y2, s.y3 };
}
