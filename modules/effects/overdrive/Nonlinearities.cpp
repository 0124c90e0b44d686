/*
 * Evaluates saturating curves with antiderivative anti-aliasing: outputs come from divided
 * differences of the curve's integral between successive inputs, so samples of one channel must
 * arrive in order. The strategies reach the curve and its integrals through virtual calls, which
 * the shape functions answer. Those integrals are zero at x = 0, so the all-zero reset state
 * matches a preceding input of 0.
 */
#include "modules/effects/overdrive/Nonlinearities.h"

#include <algorithm>

void ADAA1::Reset()
{
    x1 = 0.0;
    a1 = 0.0;
}

double ADAA1::ProcessSample (double x)
{
    // Hard clip going from 0.5 to 1.5 gives (1.0 - 0.125) / 1.0 = 0.875. A step below the
    // threshold would divide rounding noise by almost nothing, so the curve at the midpoint stands
    // in.
    const double d = std::abs (x - x1);
    const double a = FirstAntiderivative (x);
    const double y = d < illConditioned ? Curve ((x1 + x) * 0.5) : (a - a1) / (x - x1);
    a1 = a;
    x1 = x;
    return y;
}

void ADAA2::Reset()
{
    ADAA1::Reset();
    x2 = 0.0;
    b1 = 0.0;
    d1 = 0.0;
}

double ADAA2::ProcessSample (double x)
{
    const double d = std::abs (x - x1);
    const double a = SecondAntiderivative (x);
    const double difference = d < illConditioned ? FirstAntiderivative ((x1 + x) * 0.5) : (a - b1) / (x - x1);
    b1 = a;
    double y = difference == d1 ? 0.0 : (difference - d1) * (2.0 / (x - x2));
    if (! std::isfinite (y))
        y = x;
    y = y < -1.0 ? -1.0 : std::min (1.0, y);
    d1 = difference;
    x2 = x1;
    x1 = x;
    return y;
}

double HardClipShape::F (double x)
{
    return x < -1.0 ? -1.0 : std::min (1.0, x);
}

double HardClipShape::F1 (double x)
{
    return std::abs (x) <= 1.0 ? x * x / 2.0 : std::abs (x) - 0.5;
}

double HardClipShape::F2 (double x)
{
    if (std::abs (x) <= 1.0)
        return x * x * x / 6.0;
    const double sign = x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
    // At x = 1 both branches give 1/6, so the integral has no jump where they meet.
    return sign * (x * x / 2.0 + 1.0 / 6.0) - x / 2.0;
}

namespace
{
    constexpr double ln2 = 0.6931471805599453;
    constexpr double piSquaredOver24 = 0.4112335167120566;
}

double TanhShape::F (double x)
{
    return std::tanh (x);
}

double TanhShape::F1 (double x)
{
    const double a = std::abs (x);
    // Equals ln cosh x without calling cosh, which overflows for large inputs.
    return a + std::log1p (std::exp (-2.0 * a)) - ln2;
}

double TanhShape::DilogNegative (double b)
{
    // Li2(z) = -Li2(z / (z - 1)) - ln^2(1 - z) / 2 maps z = -b onto y = b / (1 + b) in [0, 1/2], where a rational
    // fit of Li2(y) / y holds.
    const double l = std::log1p (b);
    const double y = b / (1.0 + b);
    const double y2 = y * y;
    const double p = std::fma (-2.6883926818565422, y, 1.0)
                     + y2 * std::fma (-1.1538559607887415, y, 2.647722269947311)
                     + y2 * y2 * std::fma (-0.010859777134152463, y, 0.20886077795020608);
    const double q = std::fma (-2.9383926818565635, y, 1.0)
                     + y2 * std::fma (-1.707670217395429, y, 3.2712093293018634)
                     + y2 * y2 * std::fma (0.0008274366897446666, y2, std::fma (-0.039801343754084485, y, 0.41596017228400606));
    return -0.5 * l * l - y * p / q;
}

double TanhShape::F2 (double x)
{
    const double a = std::abs (x);
    const double b = std::exp (-2.0 * a);
    // At x = 0, b is 1 and half of Li2(-1) is -pi^2/24, which the constant cancels.
    const double r = x * x / 2.0 - a * ln2 + 0.5 * DilogNegative (b) + piSquaredOver24;
    return x >= 0.0 ? r : -r;
}
