/*
 * Checks how the guitar spectrum front end is configured and fed. A sample rate is first matched
 * to a base rate of 44100 or 48000 and a factor of 1, 2 or 4, and that pair sets the window, hop
 * and FFT lengths. Samples are then pushed until a hop is due, at which point the caller runs the
 * analysis itself. The last test sends whole tones through the fixtures to show that a bin stands
 * for the same frequency at each factor.
 */
#include "trackers/recognition/analysis/GuitarSpectrumProcessor.h"

#include "tests/recognition/support/RecognitionFixtures.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
    using Window = GuitarSpectrumProcessor::Window;
}

TEST (GuitarSpectrumProcessor, ScalesWithTheRateOverItsBaseRate)
{
    struct Case
    {
        int32_t rate;
        int32_t baseRate;
        int32_t factor;
        int32_t monoWindow;
        int32_t polyWindow;
    };
    // Window lengths scale 1152 and 2048 by the nominal rate over 44100 and truncate once, after
    // the factor is applied: 1152 · 96000 / 44100 = 2507.8 gives 2507, not 2 · 1253 = 2506.
    const Case cases[] = {
        { 44100, 44100, 1, 1152, 2048 },  { 43900, 44100, 1, 1152, 2048 },  { 44300, 44100, 1, 1152, 2048 },
        { 88200, 44100, 2, 2304, 4096 },  { 88000, 44100, 2, 2304, 4096 },  { 176400, 44100, 4, 4608, 8192 },
        { 48000, 48000, 1, 1253, 2229 },  { 47800, 48000, 1, 1253, 2229 },  { 96000, 48000, 2, 2507, 4458 },
        { 192000, 48000, 4, 5015, 8916 }, { 192200, 48000, 4, 5015, 8916 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto family = GuitarSpectrumProcessor::FamilyOf (c.rate);
        ASSERT_TRUE (family.has_value());
        EXPECT_EQ (family->baseRate, c.baseRate);
        EXPECT_EQ (family->factor, c.factor);
        EXPECT_EQ (GuitarSpectrumProcessor::WindowLength (*family, Window::Monophonic), c.monoWindow);
        EXPECT_EQ (GuitarSpectrumProcessor::WindowLength (*family, Window::Polyphonic), c.polyWindow);

        const auto frontEnd = GuitarSpectrumProcessor::Create (c.rate, Window::Polyphonic);
        ASSERT_NE (frontEnd, nullptr);
        EXPECT_EQ (frontEnd->hopSize, 256 * c.factor);
        EXPECT_EQ (frontEnd->fftSize, 8192 * c.factor);
        EXPECT_EQ (frontEnd->stft->history().count(), static_cast<uint32_t> (c.polyWindow));
        EXPECT_EQ (frontEnd->stft->windowType(), 8u);
        EXPECT_EQ (frontEnd->samplesSinceAnalysis, 0);
        EXPECT_EQ (frontEnd->sampleCount, 0);
    }
}

TEST (GuitarSpectrumProcessor, RefusesRatesOutsideTheFamilies)
{
    // The tolerance is 200 Hz either side of a nominal rate and does not grow with the factor, so
    // 43899 and 192201 each miss by one.
    for (const int32_t rate : { 0, -44100, 8000, 22050, 43899, 44301, 47799, 48201, 88401, 192201, 384000 })
    {
        EXPECT_FALSE (GuitarSpectrumProcessor::FamilyOf (rate).has_value()) << rate;
        EXPECT_EQ (GuitarSpectrumProcessor::Create (rate, Window::Monophonic), nullptr) << rate;
    }
}

TEST (GuitarSpectrumProcessor, AnalysesOnceEveryHopOfBaseRateSamples)
{
    const std::vector<float> block (256, 0.1f);
    for (const auto& [rate, blocksPerHop] : { std::pair { 44100, 1 }, { 48000, 1 }, { 88200, 2 }, { 176400, 4 } })
    {
        SCOPED_TRACE (rate);
        auto frontEnd = GuitarSpectrumProcessor::Create (rate, Window::Monophonic);
        std::vector<float> spectrum (1024);
        int32_t analyses = 0;
        {
            // The front end and both buffers exist before the scope opens, so only pushing and
            // analysing are held to zero allocations.
            AudioThreadAllocations::Reset();
            AudioThreadAllocations::ScopedAudioThread audioThread;
            for (int32_t i = 1; i <= 12; ++i)
            {
                const bool due = frontEnd->PushSamples (block.data(), 256, 1.0f);
                // At 88200 the hop is 512 samples, so blocks of 256 come due at 2, 4, 6 and so on
                // up to 12.
                EXPECT_EQ (due, i % blocksPerHop == 0) << i;
                if (due)
                {
                    frontEnd->Analyse (spectrum.data());
                    EXPECT_EQ (frontEnd->samplesSinceAnalysis, 0);
                    ++analyses;
                }
            }
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0);
        EXPECT_EQ (analyses, 12 / blocksPerHop);
    }
}

TEST (GuitarSpectrumProcessor, KeepsTheBandAcrossOversampledRates)
{
    // A 440 Hz tone peaks in the same bin of the first 1024 at 1, 2 and 4 times the base rate.
    using namespace RecognitionFixtures;
    for (const int32_t baseRate : { 44100, 48000 })
    {
        std::vector<int32_t> peakBins;
        for (const int32_t factor : { 1, 2, 4 })
        {
            const int32_t rate = baseRate * factor;
            // FFT length and tone length both grow with the factor, which leaves the bin width at
            // baseRate / 8192 and the duration of the tone unchanged.
            const auto spectrum = GuitarSpectrum (HarmonicTone (440.0, rate, 16384 * factor, { 0.5 }), rate);
            peakBins.push_back (static_cast<int32_t> (std::max_element (spectrum.begin(), spectrum.end())
                                                      - spectrum.begin()));
        }
        // Rounded to the nearest bin: 440 / 5.3833 = 81.7 gives 82 at 44100, and 440 / 5.8594 =
        // 75.1 gives 75 at 48000.
        const auto expected = static_cast<int32_t> (440.0 / (baseRate / 8192.0) + 0.5);
        EXPECT_EQ (peakBins, (std::vector<int32_t> { expected, expected, expected })) << baseRate;
    }
}
