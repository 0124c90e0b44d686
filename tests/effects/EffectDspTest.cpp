// Our signal-path pieces for the effects, against closed forms.
#include "dsp/effects/MyLowpassFilter.h"
#include "dsp/effects/VariableDelayLine.h"
#include "dsp/effects/WhiteNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
    // Sends the whole run through one Process call. The filter comes by reference, so its state
    // carries over: a second call goes on from where the first one ended, which the cutoff test
    // relies on.
    std::vector<float> Constant (MyLowpassFilter& filter, float input, size_t count)
    {
        std::vector<float> in (count, input), out (count);
        filter.Process (in.data(), out.data(), (int32_t) count);
        return out;
    }
}

TEST (VariableDelayLine, ReadsARampAtEveryWholeAndFractionalDelay)
{
    // A ramp delayed by d reads n - d exactly, whatever the fraction.
    VariableDelayLine line (64);
    std::vector<float> ramp (200), delays (200), out (200);
    for (size_t n = 0; n < ramp.size(); ++n)
    {
        ramp[n] = (float) n;
        // The delays step from 3 to 12.75 in quarters, so from n = 20 on each read lands on a
        // sample that was already written.
        delays[n] = 3.0f + 0.25f * (float) (n % 40);
    }
    line.Process (ramp.data(), delays.data(), out.data(), 100);
    // Splitting the run makes the second call read back into the first: at n = 100 the delay is 8,
    // so the sample wanted is 92.
    line.Process (ramp.data() + 100, delays.data() + 100, out.data() + 100, 100);
    for (size_t n = 20; n < ramp.size(); ++n)
        ASSERT_NEAR (out[n], (float) n - delays[n], 1e-4f) << n;

    // Delays beyond the line read its longest; negative ones the newest sample.
    VariableDelayLine small (8);
    std::vector<float> far (50, 1000.0f), near (50, -5.0f), y (50);
    small.Process (ramp.data(), far.data(), y.data(), 50);
    // A line of 8 reads at most 6 samples back, so the last output is ramp value 43.
    EXPECT_FLOAT_EQ (y[49], 49.0f - 6.0f);
    small.Process (ramp.data() + 50, near.data(), y.data(), 50);
    EXPECT_FLOAT_EQ (y[49], 99.0f);
}

TEST (WhiteNoise, EveryGeneratorDrawsTheSameUniformSequence)
{
    WhiteNoise a, b, skipped;
    skipped.Skip (100);
    // Each extreme starts at the opposite end of the range, so the first draws replace both.
    double sum = 0.0, lowest = 1.0, highest = -1.0;
    for (int i = 0; i < 100000; ++i)
    {
        const float x = a.Next();
        ASSERT_EQ (x, b.Next());
        // After Skip (100) the third generator's first draw has to equal the others' draw number
        // 100, counted from 0.
        if (i >= 100 && i < 200)
            ASSERT_EQ (x, skipped.Next());
        sum += x;
        lowest = std::min (lowest, (double) x);
        highest = std::max (highest, (double) x);
    }
    EXPECT_NEAR (sum / 100000.0, 0.0, 0.01);
    EXPECT_GE (lowest, -1.0);
    EXPECT_LE (highest, 1.0);
    // Of 100000 uniform draws about 50 should fall in the outermost 0.001 at either end.
    EXPECT_LT (lowest, -0.999);
    EXPECT_GT (highest, 0.999);
}

TEST (MyLowpassFilter, SilenceSettlingAndTheClamp)
{
    MyLowpassFilter filter;
    // The output starts at 5 so that the zeros have to come from Process itself.
    std::vector<float> before (64, 1.0f), out (64, 5.0f);
    filter.Process (before.data(), out.data(), 64);
    EXPECT_EQ (out, std::vector<float> (64, 0.0f)) << "no rate yet";

    filter.SetSampleRate (44100.0);
    filter.SetCutoff (1.0f);
    for (float y : Constant (filter, 0.0f, 44100))
        ASSERT_EQ (y, 0.0f);

    // The ladder's small-signal gain is 1, then times 80; a 1 Hz four-pole settles within seconds.
    const auto small = Constant (filter, 0.001f, 10 * 44100);
    // A tenth of a second is less than one time constant of a 1 Hz pole (about 0.16 s), so four in
    // a row have barely started to rise.
    EXPECT_LT (small[4410], 0.01f);
    EXPECT_NEAR (small.back(), 0.08f, 0.001f);

    MyLowpassFilter loud;
    loud.SetSampleRate (44100.0);
    loud.SetCutoff (1.0f);
    const auto clamped = Constant (loud, 1.0f, 10 * 44100);
    EXPECT_FLOAT_EQ (clamped.back(), 0.99f);
    // Checks the whole rise, so an overshoot before the settled end would show too.
    for (float y : clamped)
        ASSERT_LE (y, 0.99f);
}

TEST (MyLowpassFilter, ACutoffChangeMovesOnWithoutAJump)
{
    MyLowpassFilter filter;
    filter.SetSampleRate (48000.0);
    filter.SetCutoff (1.0f);
    const auto slow = Constant (filter, 0.0005f, 48000);
    filter.SetCutoff (5.0f);
    const auto fast = Constant (filter, 0.0005f, 48000);
    EXPECT_LT (std::abs (fast[0] - slow.back()), 1e-4f);
    // Both runs head for 0.0005 × 80 = 0.04. After one second at 1 Hz the output is near 0.035,
    // and at 5 Hz it gets there, a gain of just over 0.005.
    EXPECT_GT (fast.back() - slow.back(), 0.005f);
}

TEST (MyLowpassFilter, SmallSignalsFollowTheFourPoleLowPass)
{
    // With the gain of 80 this amplitude peaks at 0.0008, far below the clamp.
    constexpr double rate = 44100.0, cutoff = 200.0, amplitude = 1e-5;
    for (const double frequency : { 50.0, 100.0, 200.0, 300.0, 400.0 })
    {
        MyLowpassFilter filter;
        filter.SetSampleRate (rate);
        filter.SetCutoff ((float) cutoff);
        const size_t count = (size_t) rate;
        std::vector<float> in (count), out (count);
        for (size_t n = 0; n < count; ++n)
            in[n] = (float) (amplitude * std::sin (2.0 * std::numbers::pi * frequency * (double) n / rate));
        filter.Process (in.data(), out.data(), (int32_t) count);
        double power = 0.0;
        // The second half lasts 0.5 s, which holds whole cycles of each test frequency (25 at 50
        // Hz), so the mean power has no partial cycle in it.
        const size_t settled = count / 2;
        for (size_t n = settled; n < count; ++n)
            power += (double) out[n] * out[n];
        const double measured = std::sqrt (2.0 * power / (double) (count - settled)) / amplitude;
        // At the cutoff the magnitude of 1 + i to the fourth power is 4, so the expected gain
        // there is 80 / 4 = 20.
        const double analytic = 80.0 / std::pow (std::abs (std::complex<double> (1.0, frequency / cutoff)), 4.0);
        EXPECT_NEAR (20.0 * std::log10 (measured / analytic), 0.0, 0.5) << frequency;
    }
}
