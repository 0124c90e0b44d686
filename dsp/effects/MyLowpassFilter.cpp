/*
 * Filters a signal through four saturating low-pass stages in series. For each sample Process
 * takes the stage gains from the stored states, solves the stages as a linear system, then
 * advances the states. SetSampleRate must come first, as Process writes silence without a positive
 * rate.
 */
#include "dsp/effects/MyLowpassFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    // tanh(x) / x
    double LadderGain (double x)
    {
        const double x2 = x * x;
        const double x4 = x2 * x2;
        // A ratio of polynomials that needs no division by x, so 0 gives exactly 1. At x = 1 it is
        // 1051 / 1380 = 0.7616, as tanh(1) is.
        return (x4 + 105.0 * x2 + 945.0) / (15.0 * x4 + 420.0 * x2 + 945.0);
    }
}

void MyLowpassFilter::SetSampleRate (double rate)
{
    sampleRate = rate;
    std::fill (std::begin (s), std::end (s), 0.0);
    previousInput = 0.0;
    // Forces g to be worked out again, since it depends on the rate as well as the cut-off.
    cachedCutoff = 0.0;
    g = 0.0;
}

void MyLowpassFilter::Process (const float* input, float* output, int32_t n)
{
    if (sampleRate <= 0.0)
    {
        std::fill (output, output + n, 0.0f);
        return;
    }
    const auto fc = (double) cutoff.load (std::memory_order_relaxed);
    if (fc != cachedCutoff)
    {
        g = std::tan (fc / sampleRate * std::numbers::pi);
        cachedCutoff = fc;
    }
    for (int32_t i = 0; i < n; ++i)
    {
        const auto in = (double) input[i];
        const double ih = 0.5 * (previousInput + in);
        const double t0 = LadderGain (ih), t1 = LadderGain (s[0]), t2 = LadderGain (s[1]), t3 = LadderGain (s[2]),
                     t4 = LadderGain (s[3]);
        const double g0 = 1.0 / (1.0 + g * t1), g1 = 1.0 / (1.0 + g * t2), g2 = 1.0 / (1.0 + g * t3),
                     g3 = 1.0 / (1.0 + g * t4);
        const double f3 = g * t3 * g3, f2 = g * t2 * g2 * f3, f1 = g * t1 * g1 * f2, f0 = g * t0 * g0 * f1;
        // The last stage solved directly from the input and all four states. Unlike y0 to y2 it
        // leaves out its own saturation gain, so the update of s[3] multiplies by t4.
        const double y3 = g3 * s[3] + f3 * g2 * s[2] + f2 * g1 * s[1] + f1 * g0 * s[0] + f0 * in;
        const double xx = t0 * in;
        const double y0 = (g * xx + s[0]) * g0 * t1;
        const double y1 = (g * y0 + s[1]) * g1 * t2;
        const double y2 = (g * y1 + s[2]) * g2 * t3;
        s[0] += 2.0 * g * (xx - y0);
        s[1] += 2.0 * g * (y0 - y1);
        s[2] += 2.0 * g * (y1 - y2);
        s[3] += 2.0 * g * (y2 - t4 * y3);
        previousInput = in;
        // With a gain of 80, values of y3 beyond about 0.0124 reach the clamp.
        output[i] = std::clamp ((float) y3 * 80.0f, -0.99f, 0.99f);
    }
}
