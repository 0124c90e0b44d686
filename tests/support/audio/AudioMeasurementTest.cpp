/*
 * Synthesises tones whose pitch, levels and starting sample are known and checks that the
 * measuring functions read them back within a tolerance. The pitch tests cover YIN and the phase
 * slope, the level test covers onset, harmonic amplitudes and centroid. Signals are computed in
 * double and stored as float, as the measuring functions take them.
 */
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
    constexpr double fs = 48000.0;

    // Partials k·f with the given amplitudes.
    std::vector<float> Harmonic (double f, const std::vector<double>& amplitudes, int count, int start = 0)
    {
        // Samples before start stay zero, yet the phase counts from sample 0. A 300 Hz tone
        // started at 4800 has run 30 whole cycles by then, so it enters at a zero crossing.
        std::vector<float> out ((size_t) count, 0.0f);
        for (int i = start; i < count; ++i)
            for (size_t k = 0; k < amplitudes.size(); ++k)
                out[(size_t) i] += (float) (amplitudes[k] * std::sin (2.0 * std::numbers::pi * f * (double) (k + 1) * i / fs));
        return out;
    }
}

TEST (AudioMeasurementPitch, YinFindsTheFundamentalUnderAStrongerSecondHarmonic)
{
    // The periods are not whole samples (48000 / 61.7 is about 778.0, 48000 / 233.1 about 205.9),
    // and 4096 samples hold five periods of the lowest tone.
    for (const double f : { 61.7, 110.0, 233.1, 466.2 })
    {
        const auto tone = Harmonic (f, { 0.3, 1.0, 0.5, 0.25 }, 4096);
        // The ratio makes the tolerance relative, about 3.5 cents; mistaking the stronger second
        // harmonic for the fundamental would give 2.
        EXPECT_NEAR (AudioMeasurement::YinF0 (tone.data(), 4096, fs, 50.0, 1200.0) / f, 1.0, 0.002) << f;
    }
    const std::vector<float> silence (4096, 0.0f);
    EXPECT_EQ (AudioMeasurement::YinF0 (silence.data(), 4096, fs, 50.0, 1200.0), 0.0);
}

TEST (AudioMeasurementPitch, YinFollowsAGlideToItsMiddle)
{
    // 200 Hz to 212 Hz across the window: the estimate lies between, near the middle of the glide.
    std::vector<float> glide (4096);
    // The phase is summed step by step because sin (2π·f·t) with a changing f would glide twice as
    // far, to 224 Hz instead of 212.
    double phase = 0.0;
    for (size_t i = 0; i < glide.size(); ++i)
    {
        const double f = 200.0 + 12.0 * (double) i / (double) glide.size();
        glide[i] = (float) (std::sin (phase) + 0.5 * std::sin (2.0 * phase));
        phase += 2.0 * std::numbers::pi * f / fs;
    }
    const double f0 = AudioMeasurement::YinF0 (glide.data(), 4096, fs, 50.0, 1200.0);
    EXPECT_GT (f0, 201.0);
    EXPECT_LT (f0, 211.0);
}

TEST (AudioMeasurementLevels, OnsetHarmonicLevelsAndCentroid)
{
    const auto late = Harmonic (300.0, { 1.0 }, 9600, 4800);
    // 4800 is 50 windows of 96, so the onset falls on a window's edge and can be expected exactly.
    EXPECT_EQ (AudioMeasurement::OnsetSample (late.data(), 9600, 96), 4800);
    const std::vector<float> silence (960, 0.0f);
    EXPECT_EQ (AudioMeasurement::OnsetSample (silence.data(), 960, 96), -1);

    const auto tone = Harmonic (250.0, { 0.5, 0.25, 0.125 }, 8192);
    const auto levels = AudioMeasurement::HarmonicLevels (tone.data(), 8192, 250.0, fs, 4);
    // Stops the test here if the count is wrong, before the indexing below. The fourth level, at
    // 1000 Hz, has no partial and must read as nothing.
    ASSERT_EQ (levels.size(), 4u);
    EXPECT_NEAR (levels[0], 0.5, 0.005);
    EXPECT_NEAR (levels[1], 0.25, 0.005);
    EXPECT_NEAR (levels[2], 0.125, 0.005);
    EXPECT_NEAR (levels[3], 0.0, 0.005);

    const auto sine = Harmonic (3000.0, { 1.0 }, 8192);
    // Bins are about 5.9 Hz wide, so 15 Hz allows some two and a half bins.
    EXPECT_NEAR (AudioMeasurement::SpectralCentroid (sine.data(), 8192, fs), 3000.0, 15.0);
    // Equal power at 1 and 3 kHz: the centroid between them.
    const auto pair = Harmonic (1000.0, { 1.0, 0.0, 1.0 }, 8192);
    EXPECT_NEAR (AudioMeasurement::SpectralCentroid (pair.data(), 8192, fs), 2000.0, 15.0);
}

// A tone a few hundredths of a cent to a few cents off the frequency asked about, with harmonics and a vibrato of
// whole cycles: the phase slope finds its mean frequency to well below a cent.
TEST (AudioMeasurementPitch, ToneFrequencyFindsTheMeanFrequencyNearTheOneAskedAbout)
{
    for (const double cents : { -4.0, 0.03, 2.5 })
        for (const double f : { 41.2, 110.0, 1318.5 })
        {
            const double actual = f * std::pow (2.0, cents / 1200.0);
            const int count = 72000;
            std::vector<float> tone ((size_t) count);
            double phase = 0.0;
            for (int i = 0; i < count; ++i)
            {
                // The vibrato swings about 7 cents either way, far beyond the 0.2 cents allowed,
                // so it has to average out.
                const double vibrato = 1.0 + 0.004 * std::sin (2.0 * std::numbers::pi * 5.0 * i / fs);
                phase += 2.0 * std::numbers::pi * actual * vibrato / fs;
                tone[(size_t) i] = (float) (0.5 * std::sin (phase) + 0.3 * std::sin (2.0 * phase));
            }
            const double measured = AudioMeasurement::ToneFrequency (tone.data(), count, f, fs);
            EXPECT_NEAR (1200.0 * std::log2 (measured / actual), 0.0, 0.2) << f << " Hz " << cents << " cents";
        }
}
