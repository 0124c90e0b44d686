#include "modules/media/SamplerLadderFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    // A rational approximation of tanh.
    double Tanh (double u) { return u * (u * u + 27.0) / (9.0 * u * u + 27.0); }

    // Approximates ln(cosh(u)), the antiderivative of tanh.
    double LogCosh (double u)
    {
        const double e = std::abs (u);
        const double u2 = u * u;
        if (e > 4.0)
            return e - 0.6931471805599453;
        if (e < 0.5)
            return ((u2 * 0.0222222222222222 - 0.0833333333333333) * u2 + 0.5) * u2;
        return -0.0037463693 * u2 * u2 + 0.0109256377 * u2 * e + 0.463835895 * u2 + 0.0277550028 * e - 0.0022754839;
    }

    double Saturate (double x, double a) { return 2.0 * a * Tanh (x / (2.0 * a)); }
    double SaturationIntegral (double x, double a) { return 4.0 * a * a * LogCosh (x / (2.0 * a)); }

    template <typename Memory>
    double AntiAliased (double x, double a, Memory& memory)
    {
        const double plain = Saturate (x, a);
        const double integral = SaturationIntegral (x, a);
        double value = plain;
        const bool driveMoved = memory.drive > 0.0 && std::abs (a - memory.drive) > memory.drive * 1e-6;
        if (! driveMoved && std::abs (x - memory.input) > 1e-12)
            value = (integral - memory.integral) / (x - memory.input);
        memory.input = x;
        memory.integral = integral;
        memory.drive = a;
        return value;
    }
}

SamplerLadderFilter::SamplerLadderFilter (float sampleRate)
    : cutoff (std::min (0.49f * sampleRate, 1000.0f)), rate (sampleRate)
{
    SetCutoff (cutoff);
}

void SamplerLadderFilter::SetCutoff (float fc)
{
    cutoff = fc;
    h = std::tan (std::numbers::pi * (double) fc / (double) rate);
    g = h / (1.0 + h);
    g4 = g * g * g * g;
    norm = 1.0 / (1.0 + k * g4);
    feedbackWeights = { g * g * g / (1.0 + h), g * g / (1.0 + h), g / (1.0 + h), 1.0 / (1.0 + h) };
}

double SamplerLadderFilter::Drive (double x) const
{
    return levelDependent ? drive * (1.0 + driveSlope * std::abs (x)) : drive;
}

double SamplerLadderFilter::ProcessStage (int32_t i, double x)
{
    const double a = Drive (x);
    const double s = state[(size_t) i];
    double y = s + g * (Saturate (x, a) - Saturate (s, a));
    const double m = AntiAliased (x, a, stageMemory[(size_t) i]);
    for (int32_t step = 0; step < iterations; ++step)
    {
        const double w = y / (2.0 * a);
        const double t = Tanh (w);
        const double slope = std::abs (w) > 20.0 ? 0.0 : 1.0 - t * t;
        // The stage's implicit equation y = s + h (m - S(y)) is the trapezoidal one-pole whose explicit form gave the
        // guess above; with g in its place the stages would disagree with the feedback estimate.
        const double delta = ((y - s) - h * (m - 2.0 * a * t)) / (h * slope + 1.0);
        y -= delta;
        if (std::abs (delta) < 1e-8)
            break;
    }
    state[(size_t) i] = 2.0 * y - s;
    return y;
}

float SamplerLadderFilter::Process (float x)
{
    double feedback = 0.0;
    for (size_t i = 0; i < 4; ++i)
        feedback += feedbackWeights[i] * state[i];
    const double u = ((1.0 + k) * (double) x - k * feedback) * norm * inputGain;
    const double v = AntiAliased (u, Drive (u), inputMemory);
    const double y0 = ProcessStage (0, v);
    const double y1 = ProcessStage (1, y0);
    const double y2 = ProcessStage (2, y1);
    const double y3 = ProcessStage (3, y2);
    return (float) (mix[0] * v + mix[1] * y0 + mix[2] * y1 + mix[3] * y2 + mix[4] * y3);
}
