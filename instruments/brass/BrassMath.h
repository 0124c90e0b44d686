#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brass
{
    inline constexpr double twoPi = 2.0 * std::numbers::pi;

    // The coefficient of a one-pole follower with the time constant seconds, stepped every sample or every control
    // update of 16 samples; and that of a low-pass at hz.
    inline double PerSample (double seconds, double fs) { return 1.0 - std::exp (-1.0 / (seconds * fs)); }
    inline double PerTick (double seconds, double fs) { return 1.0 - std::exp (-16.0 / (seconds * fs)); }
    inline double LowPass (double hz, double fs) { return 1.0 - std::exp (-twoPi * hz / fs); }

    // The frequency of a MIDI pitch, 440 Hz at 69.
    inline double Frequency (double pitch) { return 440.0 * std::exp2 ((pitch - 69.0) / 12.0); }

    // (3 - 2x)·x² of x clamped to [0, 1]: the brass voices' S-shaped ramp.
    inline double Smoothstep (double x)
    {
        x = std::clamp (x, 0.0, 1.0);
        return (3.0 - 2.0 * x) * x * x;
    }

    // A decaying level below 1e-30 taken as silence: left alone it would sink into the subnormal numbers, and a level
    // that decays by a factor each sample stays on their smallest, where every product is many times slower unless
    // the thread flushes them to zero.
    inline double Decayed (double x)
    {
        return std::abs (x) < 1e-30 ? 0.0 : x;
    }

    // A knob's evaluated value as the brass modules use it: clamped to [0, 1], 0 when not a number.
    inline float UnitKnob (float v)
    {
        return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
    }

    // The flow through a lip opening of area a under the pressure difference dp into a bore of impedance z: the root
    // of Bernoulli's law with the bore's back pressure, finite for a = 0.
    inline double BernoulliFlow (double a, double dp, double z)
    {
        const double za = z * a;
        return 2.0 * a * dp / (std::sqrt (za * za + 4.0 * std::abs (dp)) + za + 1e-15);
    }

    // The lips' opening h above rest with a soft knee of half-width k.
    inline double Knee (double h, double k)
    {
        return h > k ? h : (h < -k ? 0.0 : (h + k) * (h + k) / (4.0 * k));
    }

    // One step of a trapezoidal state-variable filter with tangent g and normaliser norm; its band output.
    inline double SvfBand (double& ic1, double& ic2, double g, double norm, double x)
    {
        const double vb = (g * (x - ic2) + ic1) * norm;
        const double vl = ic2 + g * vb;
        ic1 = 2.0 * vb - ic1;
        ic2 = 2.0 * vl - ic2;
        return vb;
    }
}
