/*
 * Checks the two wave-shaping curves, tanh and hard clip, first as bare functions and then as
 * sample processors. The antiderivatives F1 and F2 are compared with stored values and with a
 * numerical integral, because the processors build their output from them. The processor tests
 * then feed known sequences through ProcessSample, whose result depends on the samples before it,
 * so each sequence begins from a fresh object or a Reset. The last test runs a loud sine through
 * an oversampler and compares how much power lands off the harmonics with and without the
 * first-order method.
 */
#include "modules/effects/overdrive/Nonlinearities.h"

#include "tests/support/audio/AudioMeasurement.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
    // Composite Simpson on [0, x] in long double.
    long double Integral (const std::function<long double (long double)>& f, long double x)
    {
        // Simpson's rule needs an even number of intervals. A negative x makes h negative, so the
        // result carries the sign of an integral from 0 to x without a separate case.
        const int n = 20000;
        const long double h = x / n;
        long double sum = f (0.0L) + f (x);
        for (int i = 1; i < n; ++i)
            sum += f (i * h) * (i % 2 != 0 ? 4.0L : 2.0L);
        return sum * h / 3.0L;
    }

    long double ClipLd (long double t) { return t < -1.0L ? -1.0L : std::min (1.0L, t); }
    // The two pieces meet at |t| = 1, where both give 0.5; without the -0.5 the function would
    // jump there.
    long double ClipF1Ld (long double t) { return std::fabs (t) <= 1.0L ? t * t / 2.0L : std::fabs (t) - 0.5L; }
    // This is the integral of tanh that is 0 at 0. It serves as the integrand for checking
    // TanhShape::F2.
    long double LogCoshLd (long double t) { return std::log (std::cosh (t)); }

}

TEST (Nonlinearities, AntiderivativesMatchKnownValues)
{
    // F1 is even and F2 is odd, which the pairs at 1 and -1 pin down: the clip gives 0.5 twice,
    // then 1/6 and -1/6. A tolerance of 0.0 asks for the exact double.
    struct Case { double (*f) (double); double x; double expected; double tolerance; };
    const Case cases[] = {
        { TanhShape::F1, 1.0, 0.4337808304830271, 1e-15 },
        { TanhShape::F2, 1.0, 0.15258009379489945, 1e-14 },
        { TanhShape::F2, -1.7, -0.6613338696119766, 1e-14 },
        { TanhShape::F2, 10.0, 43.47976171008203, 1e-12 },
        { TanhShape::F1, 0.0, 0.0, 1e-16 },
        { TanhShape::F2, 0.0, 0.0, 1e-15 },
        { HardClipShape::F1, 1.0, 0.5, 0.0 },
        { HardClipShape::F1, -1.0, 0.5, 0.0 },
        { HardClipShape::F2, 1.0, 1.0 / 6.0, 1e-16 },
        { HardClipShape::F2, -1.0, -1.0 / 6.0, 1e-16 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.f (c.x), c.expected, c.tolerance) << "x = " << c.x;
}

TEST (Nonlinearities, AntiderivativesAreIntegralsOfTheCurve)
{
    // The points lie on both sides of 0, on the clip's corners and well into saturation.
    for (const double x : { -6.0, -1.7, -1.0, -0.4, 0.3, 1.0, 1.3, 2.5, 10.0 })
    {
        EXPECT_NEAR (TanhShape::F1 (x), (double) Integral ([] (long double t) { return std::tanh (t); }, x), 1e-12) << x;
        EXPECT_NEAR (TanhShape::F2 (x), (double) Integral (LogCoshLd, x), 1e-11) << x;
        // Simpson's accuracy relies on a smooth integrand, and the clip has corners at -1 and 1.
        // For x = 1.3 the step is 0.000065 and the corner falls between two nodes, hence the wider
        // tolerance than for tanh.
        EXPECT_NEAR (HardClipShape::F1 (x), (double) Integral (ClipLd, x), 1e-6) << x;
        EXPECT_NEAR (HardClipShape::F2 (x), (double) Integral (ClipF1Ld, x), 1e-6) << x;
    }
    // Both sides of the hard clip's joints agree.
    for (const double edge : { -1.0, 1.0 })
        for (auto* f : { HardClipShape::F1, HardClipShape::F2 })
            EXPECT_NEAR (f (std::nextafter (edge, 0.0)), f (std::nextafter (edge, 2.0 * edge)), 1e-12);
}

TEST (Nonlinearities, FirstOrderIsExactOnConstantsAndContinuousAcrossTheMidpointBranch)
{
    TanhNL<ADAA1> tanh1;
    HardClip<ADAA1> clip1;
    for (StandardNL* curve : { static_cast<StandardNL*> (&tanh1), static_cast<StandardNL*> (&clip1) })
    {
        // With 0 as the previous sample, the output is the mean of the curve over 0 to 0.8. For
        // the clip that is 0.32 / 0.8 = 0.4.
        curve->Reset();
        // Right after a reset the segment starts at 0.
        EXPECT_DOUBLE_EQ (curve->ProcessSample (0.8), curve->FirstAntiderivative (0.8) / 0.8);
        curve->Reset();
        // A step of 4e-8 is under the threshold, so the curve is taken at the midpoint, 2e-8,
        // instead of dividing two tiny differences.
        EXPECT_DOUBLE_EQ (curve->ProcessSample (4e-8), curve->Curve (2e-8));
        for (const double c : { 0.37, -2.5 })
        {
            // This call only moves the memory to c. The next two see no step at all, so the
            // midpoint is c itself and exact equality holds.
            curve->ProcessSample (c);
            EXPECT_EQ (curve->ProcessSample (c), curve->Curve (c));
            EXPECT_EQ (curve->ProcessSample (c), curve->Curve (c));
        }
        // Just above and just below the 1e-7 threshold the two branches give nearly the same mean.
        curve->ProcessSample (0.3);
        // The steps of 2e-7 and 5e-8 have midpoints 7.5e-8 apart, and neither curve is steeper
        // than 1, so the two results must lie within 1e-7.
        const double wide = curve->ProcessSample (0.3 + 2e-7);
        curve->ProcessSample (0.3);
        const double narrow = curve->ProcessSample (0.3 + 5e-8);
        EXPECT_NEAR (wide, narrow, 1e-7);
    }
}

TEST (Nonlinearities, SecondOrderSettlesToZeroOnConstantsAndStaysInRange)
{
    TanhNL<ADAA2> tanh2;
    HardClip<ADAA2> clip2;
    for (StandardNL* curve : { static_cast<StandardNL*> (&tanh2), static_cast<StandardNL*> (&clip2) })
    {
        curve->Reset();
        // Two calls fill the memory with 0.6, so every call in the loop sees three equal samples.
        curve->ProcessSample (0.6);
        curve->ProcessSample (0.6);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (curve->ProcessSample (0.6), 0.0);

        // The fixed seed gives the same sequence on each run. Samples 21 and 22 are 1.5 and 1.5 +
        // 1e-9, a tiny step between neighbours; 42 and 44 are the same pair with a random sample
        // between them.
        std::mt19937 random (7);
        std::uniform_real_distribution<double> wide (-30.0, 30.0);
        for (int i = 0; i < 20000; ++i)
        {
            // Repeats put x on x2 with a changed difference and tiny steps take the ill-conditioned branch.
            const double x = i % 7 == 0 ? 1.5 : (i % 11 == 0 ? 1.5 + 1e-9 : wide (random));
            const double y = curve->ProcessSample (x);
            // Both comparisons are false for NaN, so a NaN result fails here too.
            ASSERT_TRUE (y >= -1.0 && y <= 1.0) << i;
        }
    }
    // A NaN input comes out clamped and the memory is clean again two samples later.
    tanh2.Reset();
    tanh2.ProcessSample (0.5);
    const double atNaN = tanh2.ProcessSample (std::nan (""));
    EXPECT_TRUE (atNaN >= -1.0 && atNaN <= 1.0);
    tanh2.ProcessSample (0.4);
    tanh2.ProcessSample (0.3);
    // The second-order output is centred on the mean of the last three inputs, (0.4 + 0.3 + 0.2) /
    // 3 = 0.3, which is why the result is compared with tanh (0.3) and not tanh (0.2).
    const double settled = tanh2.ProcessSample (0.2);
    EXPECT_TRUE (std::isfinite (settled) && std::abs (settled - std::tanh (0.3)) < 0.05) << settled;
}

TEST (Nonlinearities, ProcessBlockRoundsEachSampleAndAnEmptyBlockKeepsMemory)
{
    TanhNL<ADAA1> block;
    TanhNL<ADAA1> single;
    const float original[] = { 0.2f, -1.3f, 3.0f, 0.0f };
    float samples[] = { 0.2f, -1.3f, 3.0f, 0.0f };
    block.Prepare (96000.0, 128);
    block.ProcessBlock (samples, 2);
    // The empty block must leave -1.3 as the previous sample; otherwise the segment that ends at
    // 3.0 would start elsewhere and differ from the sample-by-sample run.
    block.ProcessBlock (samples + 2, 0);
    block.ProcessBlock (samples + 2, 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (samples[i], (float) single.ProcessSample ((double) original[i]));
    // Plain evaluation passes NaN through.
    TanhNL<StandardNL> plain;
    float nan = std::nanf ("");
    plain.ProcessBlock (&nan, 1);
    EXPECT_TRUE (std::isnan (nan));
}

namespace
{
    // A 7 kHz sine at 48 kHz driven by 30 dB through the curve at twice the rate.
    double AliasPower (BaseNL& curve)
    {
        constexpr double rate = 48000.0;
        constexpr int blocks = 96;
        constexpr int blockSize = 128;
        // The second argument is an exponent: one stage doubles the rate.
        juce::dsp::Oversampling<float> oversampler (1, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                    true, false);
        oversampler.initProcessing (blockSize);
        curve.Prepare (2.0 * rate, blockSize);
        const float drive = std::pow (10.0f, 30.0f / 20.0f);
        std::vector<float> out ((size_t) (blocks * blockSize));
        // The sine is written in one go so that its phase runs on across the blocks. At 96 kHz the
        // eleventh harmonic, 77 kHz, folds to 19 kHz, which is no multiple of 7 kHz and so counts
        // as alias.
        AudioMeasurement::FillSine (out.data(), (int) out.size(), 0.5 * drive, 7000.0, rate);
        for (int b = 0; b < blocks; ++b)
        {
            float* channel = out.data() + b * blockSize;
            juce::dsp::AudioBlock<float> block (&channel, 1, (size_t) blockSize);
            auto up = oversampler.processSamplesUp (block);
            curve.ProcessBlock (up.getChannelPointer (0), (int) up.getNumSamples());
            oversampler.processSamplesDown (block);
        }
        // Only the last 8192 of 12288 samples are measured, which leaves 4096 for the filters to
        // settle.
        const auto power = AudioMeasurement::PowerSpectrum (out.data() + out.size() - 8192, 8192);
        return AudioMeasurement::PowerOutsideHarmonics (power, rate, 7000.0, 4);
    }
}

TEST (Nonlinearities, FirstOrderAtTwiceTheRateAliasesLessThanThePlainCurve)
{
    TanhNL<StandardNL> plain;
    TanhNL<ADAA1> antiAliased;
    const double plainPower = AliasPower (plain);
    const double antiAliasedPower = AliasPower (antiAliased);
    RecordProperty ("plainAliasDb", std::to_string (10.0 * std::log10 (plainPower)));
    RecordProperty ("adaa1AliasDb", std::to_string (10.0 * std::log10 (antiAliasedPower)));
    std::printf ("alias power, plain %.1f dB, first order %.1f dB\n", 10.0 * std::log10 (plainPower),
                 10.0 * std::log10 (antiAliasedPower));
    // A tenth of the power means at least 10 dB less alias.
    EXPECT_LT (antiAliasedPower, plainPower / 10.0);
}
