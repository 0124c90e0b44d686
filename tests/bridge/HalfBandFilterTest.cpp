/*
 * Checks a half-band filter's design, its 2:1 decimator, its 1:2 interpolator and its reset. The
 * rate tests feed in cosines of a known level, skip the filter's start-up, and fit tones to the
 * rest at the frequencies where the wanted sound or its alias or image must appear. The fitted
 * amplitude over the input's gives the gain in decibels. Filters are built afresh for each
 * frequency, so no state carries over from one case to the next.
 */
#include "shell/bridge/HalfBandFilter.h"
#include "tests/bridge/ToneFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
    HalfBandFilter MakeFilter()
    {
        std::array<float, HalfBandFilter::numCoefficients> coefficients {};
        const auto designed = HalfBandFilter::DesignCoefficients();
        std::transform (designed.begin(), designed.end(), coefficients.begin(), [] (double c) { return (float) c; });
        HalfBandFilter filter;
        filter.SetCoefficients (coefficients);
        return filter;
    }

    // The phase comes from n itself rather than a running sum, so rounding does not build up over
    // long signals. The peak of 0.5 is what the tests divide by to get a gain.
    std::vector<float> Tone (double cyclesPerSample, int length)
    {
        std::vector<float> tone ((size_t) length);
        for (int n = 0; n < length; ++n)
            tone[(size_t) n] = (float) (0.5 * std::cos (2.0 * std::numbers::pi * cyclesPerSample * n));
        return tone;
    }

    double Decibels (double ratio) { return 20.0 * std::log10 (ratio); }

    // Counted at the lower of the two rates: the decimator test skips 2000 outputs, the
    // interpolator test 2 * 2000.
    constexpr int settle = 2000;
}

TEST (HalfBandFilter, DesignGivesThePublishedCoefficients)
{
    const std::array<float, 8> expected { 0.07711508f, 0.26596853f, 0.48207062f, 0.66510415f,
                                          0.79682046f, 0.88410151f, 0.94125146f, 0.98200542f };
    const auto designed = HalfBandFilter::DesignCoefficients();

    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ ((float) designed[i], expected[i]) << "coefficient " << i;
}

// Frequencies are in cycles per input sample of the decimator; what lands above a quarter aliases below it.
TEST (HalfBandFilter, DecimatorKeepsThePassbandAndRejectsWhatWouldAlias)
{
    struct Case { double frequency; bool passes; };
    const Case cases[] { { 0.01, true }, { 0.1, true }, { 0.2, true }, { 0.24, true },
                         { 0.26, false }, { 0.3, false }, { 0.45, false } };

    for (const auto& c : cases)
    {
        const int length = 40000;
        auto signal = Tone (c.frequency, length);
        auto filter = MakeFilter();
        filter.Decimate (signal.data(), signal.data(), length / 2);   // in place, as the converter runs it

        const std::span<const float> steady (signal.data() + settle, (size_t) (length / 2 - settle));
        // Halving the rate doubles the frequency, and what passes 0.5 folds back: 0.1 comes out at
        // 0.2, while 0.3 becomes 0.6 and lands at 1 - 0.6 = 0.4.
        const double outputFrequency = c.frequency <= 0.25 ? 2.0 * c.frequency : 1.0 - 2.0 * c.frequency;
        const double frequencies[] { outputFrequency };
        const auto fit = ToneFit::Of (steady, frequencies);

        if (c.passes)
        {
            EXPECT_NEAR (Decibels (fit.amplitude[0] / 0.5), 0.0, 0.01) << "f = " << c.frequency;
            EXPECT_LT (fit.ResidualDecibels(), -100.0) << "f = " << c.frequency;
        }
        else
        {
            EXPECT_LT (Decibels (fit.amplitude[0] / 0.5), -65.0) << "f = " << c.frequency;
        }
    }
}

TEST (HalfBandFilter, InterpolatorDoublesTheRateWithoutImages)
{
    // Frequencies in cycles per input sample; the image of f lies at 1 - f at the doubled rate's scale of 2.
    for (const double frequency : { 0.02, 0.2, 0.45, 0.48 })
    {
        const int length = 20000;
        const auto input = Tone (frequency, length);
        std::vector<float> output ((size_t) (2 * length));

        // Input in the second half of the output region, as the converter's last stages run in place.
        std::copy (input.begin(), input.end(), output.begin() + length);
        auto filter = MakeFilter();
        // Taken in order, n inputs yield 2n outputs, which end at or before slot length + n - 1,
        // so no unread input is overwritten.
        filter.Interpolate (output.data() + length, output.data(), length);

        const std::span<const float> steady (output.data() + 2 * settle, (size_t) (2 * (length - settle)));
        // The wanted tone, then its image: 0.48 gives 0.24 and 0.26, the closest pair tried.
        const double frequencies[] { frequency / 2.0, 0.5 - frequency / 2.0 };
        const auto fit = ToneFit::Of (steady, frequencies);

        EXPECT_NEAR (Decibels (fit.amplitude[0] / 0.5), 0.0, 0.01) << "f = " << frequency;
        EXPECT_LT (Decibels (fit.amplitude[1] / 0.5), -65.0) << "f = " << frequency;
    }
}

TEST (HalfBandFilter, ResetForgetsThePast)
{
    auto filter = MakeFilter();
    auto loud = Tone (0.1, 512);
    filter.Decimate (loud.data(), loud.data(), 256);
    filter.Reset();

    std::vector<float> silence (64, 0.0f);
    filter.Decimate (silence.data(), silence.data(), 32);
    // Exactly zero, with no tolerance, since any state left from the loud tone would ring on into
    // these 32 outputs.
    EXPECT_TRUE (std::all_of (silence.begin(), silence.begin() + 32, [] (float s) { return s == 0.0f; }));
}
