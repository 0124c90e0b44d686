/*
 * Runs one sample at a time through a saturating four-stage ladder with feedback and mixes the
 * driven input with the stage outputs. SetCutoff derives the coefficients; Process estimates the
 * feedback from the four stage states, saturates the input and passes it through ProcessStage in
 * order. States and anti-aliasing memories carry over between calls, so samples must come in
 * sequence.
 */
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

    // S(x) = 2a T(x / 2a) and its antiderivative 4a² L(x / 2a) for one drive a, the division taken once.
    struct Saturation
    {
        // The drive must not be 0, as it is divided by. With a = 1 an input of 6 gives Tanh(3) = 1
        // and so an output of 2.
        explicit Saturation (double a) : drive (a), twice (2.0 * a), inverse (1.0 / (2.0 * a)) {}

        double Plain (double x) const { return twice * Tanh (x * inverse); }
        double Integral (double x) const { return twice * twice * LogCosh (x * inverse); }

        double drive;
        double twice;
        double inverse;
    };

    template <typename Memory>
    double AntiAliased (double x, const Saturation& s, Memory& memory)
    {
        const double integral = s.Integral (x);
        double value;
        // The mean of the curve between two inputs is the difference of its integrals over the
        // difference of the inputs. That needs both integrals to come from the same drive, and
        // nearly equal inputs would divide by almost nothing; in either case the plain curve is
        // used.
        const bool driveMoved = memory.drive > 0.0 && std::abs (s.drive - memory.drive) > memory.drive * 1e-6;
        if (! driveMoved && std::abs (x - memory.input) > 1e-12)
            value = (integral - memory.integral) / (x - memory.input);
        else
            value = s.Plain (x);
        memory.input = x;
        memory.integral = integral;
        memory.drive = s.drive;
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
    // The cutoff must stay below half the rate, where the tangent runs to infinity. At a quarter
    // of the rate h = 1, g = 0.5 and the weights are 0.0625, 0.125, 0.25 and 0.5.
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
    const Saturation saturation (Drive (x));
    const double s = state[(size_t) i];
    double y = s + g * (saturation.Plain (x) - saturation.Plain (s));
    // Called once per sample, outside the loop, because it overwrites the stage's memory.
    const double m = AntiAliased (x, saturation, stageMemory[(size_t) i]);
    // Newton steps from the explicit guess; iterations caps the work and a step under 1e-8 ends it
    // early.
    for (int32_t step = 0; step < iterations; ++step)
    {
        const double t = Tanh (y * saturation.inverse);
        const double slope = std::abs (y * saturation.inverse) > 20.0 ? 0.0 : 1.0 - t * t;
        // The stage's implicit equation y = s + h (m - S(y)) is the trapezoidal one-pole whose explicit form gave the
        // guess above; with g in its place the stages would disagree with the feedback estimate.
        const double delta = ((y - s) - h * (m - saturation.twice * t)) / (h * slope + 1.0);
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
    // Solves the loop without a delay: u = (1 + k)x - k(g4 u + feedback) rearranged for u, with
    // the stages taken as linear; inputGain is applied afterwards.
    const double u = ((1.0 + k) * (double) x - k * feedback) * norm * inputGain;
    const double v = AntiAliased (u, Saturation (Drive (u)), inputMemory);
    const double y0 = ProcessStage (0, v);
    const double y1 = ProcessStage (1, y0);
    const double y2 = ProcessStage (2, y1);
    const double y3 = ProcessStage (3, y2);
    return (float) (mix[0] * v + mix[1] * y0 + mix[2] * y1 + mix[3] * y2 + mix[4] * y3);
}
