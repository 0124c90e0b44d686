#pragma once

#include "tracker_engine/decision/DecimatedKernel.h"
#include "tracker_engine/decision/SampleRing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>

namespace kernel_checks
{
    inline double TrueNoteHz (int note) { return 440.0 * std::exp2 ((note - 69) / 12.0); }

    // The angle a - b folded into [-π, π].
    inline double AngleBetween (double a, double b) { return std::remainder (a - b, 2.0 * std::numbers::pi); }

    // Checks a decimated kernel against the double-precision window and phase: the magnitudes to 1e-6 of the
    // window's peak, the angles to 1e-6 of the angle (single-precision phases grow with the tap index).
    inline void ExpectKernel (const decision73::DecimatedKernel& kernel, int taps, double frequencyHz, int rate)
    {
        ASSERT_EQ (kernel.size(), static_cast<size_t> (taps));
        const double peak = 2.0 / taps;
        int bad = 0;
        for (int j = 0; j < taps && bad < 3; ++j)
        {
            const double weight = (1.0 - std::cos (2.0 * std::numbers::pi * (j + 0.5) / taps)) / taps;
            const double phase = 2.0 * std::numbers::pi * frequencyHz * (4 * j + 1) / rate;
            const std::complex<double> tap (kernel[static_cast<size_t> (j)]);
            const bool magnitudeOk = std::abs (std::abs (tap) - weight) <= 1e-6 * peak;
            const bool angleOk = std::abs (AngleBetween (std::arg (tap), phase)) <= 1e-6 * std::abs (phase) + 2e-6;
            if (! magnitudeOk || ! angleOk)
            {
                ++bad;
                ADD_FAILURE() << "tap " << j << " of " << taps << " at " << frequencyHz << " Hz: " << tap
                              << ", expected magnitude " << weight << " and angle " << phase;
            }
        }
    }

    // A ring holding amplitude · cos(2π·f·n/rate + phase) for n = 0 .. length - 1.
    inline std::unique_ptr<decision73::SampleRing<32768>> ToneRing (double frequencyHz, int rate, double amplitude,
                                                                    double phase, int length)
    {
        auto ring = std::make_unique<decision73::SampleRing<32768>>();
        for (int n = 0; n < length; ++n)
        {
            const auto sample = static_cast<float> (amplitude * std::cos (2.0 * std::numbers::pi * frequencyHz * n / rate + phase));
            ring->Append (&sample, 1);
        }
        return ring;
    }

    // A ring holding sample(n) for n = 0 .. length - 1.
    inline std::unique_ptr<decision73::SampleRing<32768>> RingOf (int length, const std::function<double (int)>& sample)
    {
        auto ring = std::make_unique<decision73::SampleRing<32768>>();
        for (int n = 0; n < length; ++n)
        {
            const auto value = static_cast<float> (sample (n));
            ring->Append (&value, 1);
        }
        return ring;
    }

    inline std::complex<float> Apply (const decision73::DecimatedKernel& kernel,
                                      const decision73::SampleRing<32768>& ring, uint64_t end)
    {
        return decision73::ApplyDecimatedKernel (kernel.data(), kernel.size(), ring.samples.data(), ring.kMask, end);
    }

    // The gain of the [1, 2, 1] / 4 smoothing at frequencyHz.
    inline double SmoothingGain (double frequencyHz, int rate)
    {
        return 0.5 * (1.0 + std::cos (2.0 * std::numbers::pi * frequencyHz / rate));
    }

    // The magnitude of a Hann window's response x bins off its centre (continuous form, taps summing to 1).
    inline double HannLeakage (double x)
    {
        if (std::abs (x) < 1e-9)
            return 1.0;
        if (std::abs (std::abs (x) - 1.0) < 1e-9)
            return 0.5;
        const double px = std::numbers::pi * x;
        return std::abs (std::sin (px) / px / (1.0 - x * x));
    }
}
