/*
 * Checks the short-time spectrum analyser from its window tables to its magnitudes. Samples go
 * through a gain into a history as long as the window, and the analyses and the RMS read that
 * history without consuming it. Expected values come from closed formulas, from sums worked by
 * hand, or from a second path such as a direct FFT of a hand-built frame or a fresh analyser.
 * Where both paths should do the same arithmetic the comparison is exact, elsewhere it has a
 * tolerance.
 */
#include "trackers/recognition/spectral/STFT.h"

#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
    constexpr double kPi = std::numbers::pi;

    // Copies the buffer, so the result can be compared as a whole and does not change with later
    // pushes.
    std::vector<float> Values (const AlignedFloatBuffer& buffer)
    {
        return std::vector<float> (buffer.data(), buffer.data() + buffer.count());
    }

    // The generator is seeded by the caller, so a failing case repeats with the same samples on
    // the next run.
    std::vector<float> RandomSamples (size_t count, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::vector<float> samples (count);
        for (auto& sample : samples)
            sample = uniform (random);
        return samples;
    }

    // Each value exceeds the one before by 1, which shows in the history where a sample came from:
    // a ramp of 3 from 10 is 10, 11, 12.
    std::vector<float> Ramp (size_t count, float first)
    {
        std::vector<float> samples (count);
        std::iota (samples.begin(), samples.end(), first);
        return samples;
    }
}

TEST (STFT, RejectsLengthsItCannotAnalyse)
{
    // The refusals are a window longer than the FFT, lengths 1 and 0, for which L - 1 is no usable
    // divisor, and an FFT size of 1000, which is no power of two. A window exactly as long as the
    // FFT is accepted.
    EXPECT_THROW (STFT (1025, 1024, 3), std::invalid_argument);
    EXPECT_THROW (STFT (1, 1024, 3), std::invalid_argument);
    EXPECT_THROW (STFT (0, 1024, 0), std::invalid_argument);
    EXPECT_THROW (STFT (500, 1000, 3), std::invalid_argument);
    EXPECT_NO_THROW (STFT (1024, 1024, 3));
}

TEST (STFT, WindowTablesHaveTheirWorkedValues)
{
    // The size of the expected list sets the window length. For example, type 2 with five values
    // has D = 4, and its index 1 is 0.54 - 0.46 cos(pi/2) = 0.54. Type 9 rises in a line to index
    // 2 and then falls as 1 - ((i - 2) / 3)^2, giving 8/9 and 5/9.
    struct Case
    {
        uint32_t type;
        std::vector<double> expected;
    };
    // D = L - 1 throughout; the values follow from each type's formula by hand.
    const std::vector<Case> cases {
        { 0, { 1, 1, 1, 1 } },
        { 1, { 0, 0.5, 1, 1, 1 } },
        { 2, { 0.08, 0.54, 1, 0.54, 0.08 } },
        { 3, { 0, 0.5, 1, 0.5, 0 } },
        { 4, { 0, 0.5, 1, 0.5, 0 } },
        { 5, { 0, 0.34, 1, 0.34, 0 } },
        // Blackman-Harris over P + 1 = lround(1.2 * 5) = 6 points: cos(2 pi/5) = 0.309017, cos(4 pi/5) = -0.809017.
        { 6, { 0.00006, 0.35875 - 0.48829 * 0.309017 - 0.14128 * 0.809017 + 0.01168 * 0.809017,
               0.35875 + 0.48829 * 0.809017 + 0.14128 * 0.309017 - 0.01168 * 0.309017,
               0.35875 + 0.48829 * 0.809017 + 0.14128 * 0.309017 - 0.01168 * 0.309017,
               0.35875 - 0.48829 * 0.309017 - 0.14128 * 0.809017 + 0.01168 * 0.809017 } },
        { 7, { std::exp (-1.0), std::exp (-0.25), 1, std::exp (-0.25) } },
        { 8, { 0, 0.75, 1, 0.75, 0 } },
        { 9, { 0, 0.5, 1, 8.0 / 9.0, 5.0 / 9.0 } },
        { 10, { 0.2, 0.6, 1, 0.6 } },
        { 12, { 0, 0.5, 1, 1, 1, 1, 1, 0.5, 0 } },
        { 13, { 0, 0, 0, 0 } },
        { 14, { (1 - 1.93 + 1.29 - 0.388 + 0.0322) / 4.6, (1 - 1.29 + 0.0322) / 4.6,
                (1 + 1.93 + 1.29 + 0.388 + 0.0322) / 4.6, (1 - 1.29 + 0.0322) / 4.6,
                (1 - 1.93 + 1.29 - 0.388 + 0.0322) / 4.6 } },
        { 15, { std::exp (-1.0), std::exp (-0.5), 1, std::exp (-0.5), std::exp (-1.0) } },
        { 17, { 0.00006, 0.35875 - 0.14128, 1, 0.35875 - 0.14128, 0.00006 } },
        { 18, { 0, 0, 0, 0 } },
    };

    for (const Case& c : cases)
    {
        const auto length = static_cast<uint32_t> (c.expected.size());
        // The FFT size does not enter the window values; 32 merely has to be at least the longest
        // list, which has 9 entries.
        STFT stft (length, 32, c.type);
        EXPECT_EQ (stft.windowType(), c.type);
        ASSERT_EQ (stft.window().count(), length);
        for (uint32_t i = 0; i < length; ++i)
            EXPECT_NEAR (stft.window()[i], c.expected[i], 2e-6) << "type " << c.type << " index " << i;
    }
}

TEST (STFT, KaiserWindowFollowsTheBesselFunction)
{
    constexpr uint32_t length = 9;
    STFT stft (length, 32, 11);
    const double beta = 2.0 * kPi;
    for (uint32_t i = 0; i < length; ++i)
    {
        // Maps the index to -1 at the first sample, 0 at the middle one (i = 4) and 1 at the last.
        // At both ends the root is 0, so the value is 1 / I0(2 pi), about 0.0115.
        const double x = 2.0 * i / (length - 1.0) - 1.0;
        const double expected = std::cyl_bessel_i (0.0, beta * std::sqrt (1.0 - x * x)) / std::cyl_bessel_i (0.0, beta);
        // The tolerance scales with the expected value, because a fixed one that suits the centre
        // would be loose at the small ends.
        EXPECT_NEAR (stft.window()[i], expected, 1e-5 * expected) << i;
    }
    EXPECT_FLOAT_EQ (stft.window()[4], 1.0f);
}

TEST (STFT, StretchedBlackmanHarrisPeaksAtSixTenthsOfTheLength)
{
    // The curve spans 1.2 * 1000 = 1200 points, of which the first 1000 are kept. Its centre lies
    // at 1199 / 2 = 599.5, so samples 599 and 600 are equally high and rounding decides which one
    // is found.
    STFT stft (1000, 1024, 6);
    const auto window = Values (stft.window());
    const auto peak = std::max_element (window.begin(), window.end()) - window.begin();
    EXPECT_TRUE (peak == 599 || peak == 600) << peak;
    EXPECT_NEAR (window[static_cast<size_t> (peak)], 1.0f, 1e-5f);
    EXPECT_NEAR (window[0], 0.00006f, 1e-6f);
}

TEST (STFT, FourierSeriesWindowRisesToOneAndEndsInZeros)
{
    constexpr uint32_t length = 2048;
    STFT stft (length, 4096, 16);
    const auto window = Values (stft.window());

    EXPECT_LT (window[0], 0.01f);
    // The peak at 1280 is 5/8 of the length, and the zeros start at 1920, which is 15/16 of it.
    EXPECT_NEAR (window[1280], 1.0f, 1e-3f);
    EXPECT_LT (window[1919], 0.01f);
    for (uint32_t k = 1920; k < length; ++k)
        ASSERT_EQ (window[k], 0.0f) << k;

    const auto peak = std::max_element (window.begin(), window.end()) - window.begin();
    EXPECT_NEAR (static_cast<double> (peak), 1280.0, 40.0);
    // A search for the maximum can pass over NaN, since comparisons with it are false, so
    // finiteness is checked for each sample by itself.
    for (uint32_t k = 0; k < 1920; ++k)
        ASSERT_TRUE (std::isfinite (window[k])) << k;
}

TEST (STFT, PushKeepsTheNewestSamplesTimesGain)
{
    STFT stft (8, 32, 0);
    const auto first = Ramp (8, 1.0f);
    stft.PushSamples (first.data(), 8, 1.0f);
    EXPECT_EQ (Values (stft.history()), first);

    const auto second = Ramp (3, 10.0f);
    // The history moves left by three, which drops 1, 2 and 3, and the new samples enter as 5, 5.5
    // and 6. The gain applies on entry, so samples already stored keep their values.
    stft.PushSamples (second.data(), 3, 0.5f);
    EXPECT_EQ (Values (stft.history()), (std::vector<float> { 4, 5, 6, 7, 8, 5, 5.5f, 6 }));

    stft.PushSamples (second.data(), 0, 1.0f);
    EXPECT_EQ (Values (stft.history()), (std::vector<float> { 4, 5, 6, 7, 8, 5, 5.5f, 6 }));

    // A block longer than the history leaves its newest samples rather than being dropped.
    const auto longer = Ramp (20, 100.0f);
    // Of the samples 100 to 119 the last eight, 112 to 119, remain, each doubled.
    stft.PushSamples (longer.data(), 20, 2.0f);
    EXPECT_EQ (Values (stft.history()), (std::vector<float> { 224, 226, 228, 230, 232, 234, 236, 238 }));
}

TEST (STFT, PushStoresNonFiniteSamplesAsZero)
{
    STFT stft (4, 32, 0);
    const float inf = std::numeric_limits<float>::infinity();
    // The last value is finite, but twice 3e38 is beyond the range of a float and becomes
    // infinite. Testing the sample before the gain would miss it, so the product is what has to be
    // finite.
    const std::vector<float> block { 1.0f, std::numeric_limits<float>::quiet_NaN(), -inf, 3e38f };
    stft.PushSamples (block.data(), 4, 2.0f);
    EXPECT_EQ (Values (stft.history()), (std::vector<float> { 2.0f, 0.0f, 0.0f, 0.0f }));
}

TEST (STFT, RectangularAnalysisOfOnes)
{
    constexpr uint32_t length = 512;
    STFT stft (length, length, 0);
    const std::vector<float> ones (length, 1.0f);
    stft.PushSamples (ones.data(), length, 1.0f);

    std::vector<float> magnitudes (length / 2);
    stft.Analyse (magnitudes.data(), static_cast<int32_t> (length / 2));
    // The 512 ones add up to 512, and the result is twice that: magnitudes are doubled, also in
    // bin 0. In the other bins the ones cancel over whole periods.
    EXPECT_FLOAT_EQ (magnitudes[0], 1024.0f);
    for (uint32_t k = 1; k < length / 2; ++k)
        ASSERT_NEAR (magnitudes[k], 0.0f, 1e-3f) << k;
}

TEST (STFT, UnnormalisedWindowScalesACosineBySumOfWindow)
{
    constexpr uint32_t length = 2048;
    constexpr uint32_t size = 8192;
    constexpr uint32_t bin = 160;
    constexpr float amplitude = 0.4f;
    STFT stft (length, size, 8);

    // Pushed in hops of 256, as the recognisers do.
    std::vector<float> signal (length);
    // The frequency lies exactly on a bin of the 8192-point FFT, so the peak is read at its top.
    // The signal has amplitude 1 here; the 0.4 comes in as the gain.
    for (uint32_t i = 0; i < length; ++i)
        signal[i] = static_cast<float> (std::cos (2.0 * kPi * bin * i / size));
    for (uint32_t offset = 0; offset < length; offset += 256)
        stft.PushSamples (signal.data() + offset, 256, amplitude);

    std::vector<float> magnitudes (1024);
    stft.Analyse (magnitudes.data(), 1024);
    const auto window = Values (stft.window());
    const double windowSum = std::accumulate (window.begin(), window.end(), 0.0);
    // A cosine puts half its amplitude into the positive frequency, and the doubling of magnitudes
    // restores it. The peak is thus the amplitude times the sum of the window.
    EXPECT_NEAR (magnitudes[bin], amplitude * windowSum, 1e-3 * amplitude * windowSum);
    EXPECT_EQ (std::max_element (magnitudes.begin(), magnitudes.end()) - magnitudes.begin(), bin);
}

TEST (STFT, ZeroOrAllZeroWindowsGiveZeroSpectra)
{
    // Types 13 and 18 have tables of zeros. Type 200 is not among the types in the table test and
    // has to give silence too, not an error.
    for (uint32_t type : { 13u, 18u, 200u })
    {
        STFT stft (256, 512, type);
        const auto samples = RandomSamples (256, type);
        stft.PushSamples (samples.data(), 256, 1.0f);
        // Starting from -1 shows that the analysis writes each bin, because a bin left alone would
        // fail the comparison with 0.
        std::vector<float> magnitudes (256, -1.0f);
        stft.Analyse (magnitudes.data(), 256);
        for (float magnitude : magnitudes)
            ASSERT_EQ (magnitude, 0.0f) << "type " << type;
    }
}

TEST (STFT, ZeroPhaseAnalysisRotatesTheWindowedSegment)
{
    constexpr uint32_t size = 64;
    struct Case
    {
        uint32_t length;
        uint32_t type;
    };
    // The cases cover even and odd lengths, the shortest length of 2, the rectangular type, and a
    // window that fills the FFT with no gap between its halves.
    for (const Case& c : { Case { 20, 8 }, Case { 21, 2 }, Case { 2, 3 }, Case { 17, 0 }, Case { 64, 17 } })
    {
        STFT stft (c.length, size, c.type);
        const auto samples = RandomSamples (c.length, c.length);
        stft.PushSamples (samples.data(), c.length, 1.0f);

        // The frame the rotation should hand to the FFT: sample L/2 at position 0, samples before it at the end.
        AlignedFloatBuffer frame (size);
        // Type 0 is the exception: its samples stand at the start of the frame, unrotated and
        // unweighted.
        const auto& window = stft.window();
        if (c.type == 0)
        {
            std::copy (samples.begin(), samples.end(), frame.data());
        }
        else
        {
            // With L = 20 and size 64, sample 10 goes to position 0, sample 0 to 54 and sample 9
            // to 63; positions 10 to 53 stay as the buffer was created and have to be zero. With L
            // = 21 half is also 10, so the last sample, index 20, does not enter the frame. The
            // comparison with the plain analysis below is therefore limited to even lengths.
            const uint32_t half = c.length / 2;
            for (uint32_t i = 0; i < half; ++i)
            {
                frame[i] = window[half + i] * samples[half + i];
                frame[size - half + i] = window[i] * samples[i];
            }
        }
        std::vector<float> expectedMagnitudes (size / 2), expectedOffsets (size / 2);
        CreateFFT (size)->MagnitudesAndOffsets (frame, expectedMagnitudes.data(), expectedOffsets.data(),
                                                static_cast<int32_t> (size / 2));

        std::vector<float> magnitudes (size / 2), offsets (size / 2);
        stft.AnalyseZeroPhase (magnitudes.data(), offsets.data(), static_cast<int32_t> (size / 2));
        // Exact equality holds only if the analyser hands the FFT the same frame, value for value.
        EXPECT_EQ (magnitudes, expectedMagnitudes) << "L " << c.length;
        EXPECT_EQ (offsets, expectedOffsets) << "L " << c.length;

        // A rotation does not change magnitudes: for even L they equal the plain analysis.
        if (c.length % 2 == 0)
        {
            std::vector<float> plain (size / 2);
            stft.Analyse (plain.data(), static_cast<int32_t> (size / 2));
            for (uint32_t k = 0; k < size / 2; ++k)
                ASSERT_NEAR (plain[k], magnitudes[k], 1e-5f * (1.0f + plain[k])) << "L " << c.length << " bin " << k;
        }
    }
}

TEST (STFT, InputRMSMeasuresTheWholeHistory)
{
    STFT stft (100, 128, 3);
    EXPECT_EQ (stft.InputRMS(), 0.0f);

    const std::vector<float> constant (100, -0.25f);
    stft.PushSamples (constant.data(), 100, 1.0f);
    // The window type is 3, which tapers to 0 at its ends. A full 0.25 therefore shows that the
    // level is taken from the samples before windowing.
    EXPECT_FLOAT_EQ (stft.InputRMS(), 0.25f);

    // Half the history replaced by zeros halves the mean square.
    const std::vector<float> zeros (50, 0.0f);
    stft.PushSamples (zeros.data(), 50, 1.0f);
    // The mean square falls from 0.0625 to 0.03125, whose root is about 0.177.
    EXPECT_FLOAT_EQ (stft.InputRMS(), 0.25f / std::sqrt (2.0f));
}

TEST (STFT, PushingAndAnalysingDoNotAllocateOnTheAudioThread)
{
    STFT stft (2048, 8192, 8);
    const auto hop = RandomSamples (256, 1);
    std::vector<float> magnitudes (1024), offsets (1024);

    // The analyser and the vectors are built before this reset, so their own allocations do not
    // count. The inner block ends the audio-thread scope before the count is read.
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        stft.PushSamples (hop.data(), 256, 0.33f);
        stft.Analyse (magnitudes.data(), 1024);
        stft.AnalyseZeroPhase (magnitudes.data(), offsets.data(), 1024);
        static_cast<void> (stft.InputRMS());
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

TEST (STFT, AHistoryOfZerosAnalysesToZerosAndSoundAfterItAsOnAFreshAnalyser)
{
    constexpr uint32_t length = 300;
    constexpr uint32_t size = 1024;
    const auto noise = RandomSamples (length, 7);
    const auto zeros = std::vector<float> (length + 256, 0.0f);
    // Zeros short of the whole history by one sample, exactly the history, and more than it. The rectangular window
    // keeps the one sample left over.
    for (uint32_t silent : { length - 1, length, length + 256 })
    {
        STFT stft (length, size, 0);
        stft.PushSamples (noise.data(), length, 1.0f);
        // After 299 zeros the last noise sample is left at index 0 of the history. A window that
        // starts at 0 would hide it, and the spectrum would be zero one sample too early.
        stft.PushSamples (zeros.data(), silent, 1.0f);
        std::vector<float> magnitudes (size / 2);
        stft.Analyse (magnitudes.data(), static_cast<int32_t> (size / 2));
        const bool allZero = std::all_of (magnitudes.begin(), magnitudes.end(), [] (float m) { return m == 0.0f; });
        // Both the spectrum and the RMS must become exactly 0 at 300 zeros and not at 299.
        EXPECT_EQ (allZero, silent >= length) << silent;
        EXPECT_EQ (stft.InputRMS() == 0.0f, silent >= length) << silent;

        // A full block of noise replaces the silence. Exact agreement with a new analyser shows
        // that nothing from the silent stretch lingers in later results.
        stft.PushSamples (noise.data(), length, 1.0f);
        stft.Analyse (magnitudes.data(), static_cast<int32_t> (size / 2));
        STFT fresh (length, size, 0);
        fresh.PushSamples (noise.data(), length, 1.0f);
        std::vector<float> expected (size / 2);
        fresh.Analyse (expected.data(), static_cast<int32_t> (size / 2));
        EXPECT_EQ (magnitudes, expected) << silent;
    }
}
