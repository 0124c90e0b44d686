#include "modules/media/SamplerLadderFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace
{
    constexpr double rate = 48000.0;

    // The ladder's small-signal response: four trapezoidal one-poles G in a loop with feedback k.
    double LinearGainDb (double fc, double f)
    {
        const double h = std::tan (std::numbers::pi * fc / rate);
        const std::complex<double> zInverse = std::polar (1.0, -2.0 * std::numbers::pi * f / rate);
        const std::complex<double> g = h * (1.0 + zInverse) / ((1.0 + h) + (h - 1.0) * zInverse);
        const double k = (double) 0.4f;
        const std::complex<double> g4 = g * g * g * g;
        return 20.0 * std::log10 (std::abs ((1.0 + k) * g4 / (1.0 + k * g4)));
    }

    // The filter's gain at f for a sine of the given amplitude, fitted over whole periods after it settles.
    double MeasuredGainDb (double fc, double f, double amplitude)
    {
        SamplerLadderFilter filter ((float) rate);
        filter.SetCutoff ((float) fc);
        const int settle = 24000;
        const int periods = std::max (1, (int) std::floor (f * 0.5));
        const int length = (int) std::lround (periods * rate / f);
        double sine = 0.0, cosine = 0.0;
        for (int i = 0; i < settle + length; ++i)
        {
            const double phase = 2.0 * std::numbers::pi * f * i / rate;
            const double y = filter.Process ((float) (amplitude * std::sin (phase)));
            if (i >= settle)
            {
                sine += y * std::sin (phase);
                cosine += y * std::cos (phase);
            }
        }
        const double measured = 2.0 * std::hypot (sine, cosine) / length;
        return 20.0 * std::log10 (measured / amplitude);
    }
}

// Deep in the stop band the stages' signals change so little that their saturations take the antiderivative form,
// whose half-sample average attenuates further (up to cos(pi f / rate) a stage): there the ladder only has to
// attenuate at least as much as the linear one, or lie 60 dB below the input, where the switching between the two
// forms of the saturations leaves its floor.
TEST (SamplerLadderFilter, SmallSignalsFollowTheLinearLadderFrom50HzTo40PercentOfTheRate)
{
    EXPECT_NEAR (LinearGainDb (1000.0, 1000.0), -8.2, 0.05);
    EXPECT_NEAR (MeasuredGainDb (1000.0, 1000.0, 0.001), -8.2, 0.1);
    for (const double fc : { 400.0, 1000.0, 6000.0 })
        for (const double f : { 50.0, 120.0, 400.0, 1000.0, 3000.0, 6000.0, 12000.0, 19200.0 })
        {
            const double expected = LinearGainDb (fc, f);
            const double measured = MeasuredGainDb (fc, f, 0.001);
            if (expected > -30.0)
                EXPECT_NEAR (measured, expected, 0.3) << "cutoff " << fc << " Hz at " << f << " Hz";
            else
                EXPECT_LT (measured, std::max (expected + 0.3, -60.0)) << "cutoff " << fc << " Hz at " << f << " Hz";
        }
}

TEST (SamplerLadderFilter, SilenceGivesExactSilenceAndLoudInputSaturates)
{
    SamplerLadderFilter filter ((float) rate);
    filter.SetCutoff (2000.0f);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (filter.Process (0.0f), 0.0f);

    // Far above its drive the ladder limits instead of passing the level through.
    EXPECT_LT (MeasuredGainDb (2000.0, 200.0, 10.0), -6.0);
    EXPECT_NEAR (MeasuredGainDb (2000.0, 200.0, 0.001), LinearGainDb (2000.0, 200.0), 0.3);
}
