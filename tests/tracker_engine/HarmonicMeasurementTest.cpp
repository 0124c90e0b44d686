#include "tests/support/tracker_engine/StockTrackerConfig.h"
#include "tracker_engine/core_tracker/HarmonicMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    // A tracker that has heard 0.2 s of a sine of frequency hz and amplitude a.
    std::unique_ptr<MonophonicPitchTracker> Heard (double rate, double hz, float a)
    {
        auto tracker = std::make_unique<MonophonicPitchTracker> (StockConfig (rate));
        std::vector<float> samples (static_cast<size_t> (0.2 * rate) / 128 * 128);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = a * static_cast<float> (std::sin (2.0 * M_PI * hz * i / rate));
        tracker->Process (samples.data(), samples.size());
        return tracker;
    }

    float Pitch (double hz) { return static_cast<float> (69.0 + 12.0 * std::log2 (hz / 440.0)); }
}

TEST (HarmonicMeasurementTest, ASineMeasuresItsAmplitudeInTheFirstHarmonicOnly)
{
    const float a = 0.4f;
    const auto tracker = Heard (44100.0, 220.0, a);
    for (const bool wholePeriods : { true, false })
    {
        SCOPED_TRACE (wholePeriods);
        HarmonicMeasurement m;
        ProbeHarmonicAmplitudes (m, *tracker, wholePeriods, 57.0f, 0.0f, wholePeriods ? 0.0f : 12.0f);
        EXPECT_EQ (m.count, 16);
        EXPECT_NEAR (m.amplitude[0], a, 0.02 * a);
        for (int32_t j = 1; j < 16; ++j)
            EXPECT_LT (m.amplitude[static_cast<size_t> (j)], 0.05 * a) << j + 1;
        for (const float w : m.weight)
            EXPECT_EQ (w, 1.0f);
    }
}

TEST (HarmonicMeasurementTest, ARivalCombSkipsTheHarmonicsItWouldCancel)
{
    const auto tracker = Heard (44100.0, 220.0, 0.4f);
    struct Case
    {
        const char* name;
        float rival;
        bool oddKept, evenKept;
    };
    const Case cases[] {
        { "octave above", 69.0f, true, false },
        { "same pitch", 57.0f, false, false },
        { "octave below", 45.0f, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HarmonicMeasurement m;
        ProbeHarmonicAmplitudes (m, *tracker, true, 57.0f, c.rival, 0.0f);
        EXPECT_EQ (m.count, 16);
        for (int32_t j = 1; j <= 16; ++j)
        {
            const auto i = static_cast<size_t> (j - 1);
            const bool kept = j % 2 == 1 ? c.oddKept : c.evenKept;
            EXPECT_NEAR (m.weight[i], kept ? 1.0f : 0.0f, 1e-5) << j;
            if (! kept)
            {
                EXPECT_EQ (m.amplitude[i], 0.0f) << j;
            }
        }
    }
    // With the octave above cancelled, the fundamental keeps its amplitude: the comb's gain of 2 is divided out.
    HarmonicMeasurement m;
    ProbeHarmonicAmplitudes (m, *tracker, true, 57.0f, 69.0f, 0.0f);
    EXPECT_NEAR (m.amplitude[0], 0.4f, 0.02f);
}

TEST (HarmonicMeasurementTest, RangeAndHarmonicLimits)
{
    // 4200 Hz at a decimated 12 kHz: a 1000 Hz note gets four harmonics.
    const auto high = Heard (48000.0, 1000.0, 0.3f);
    HarmonicMeasurement m;
    ProbeHarmonicAmplitudes (m, *high, false, Pitch (1000.0), 0.0f, 12.0f);
    EXPECT_EQ (m.count, 4);
    EXPECT_NEAR (m.amplitude[0], 0.3f, 0.02f);
    EXPECT_EQ (m.weight[4], 0.0f);

    // Outside the note range with its 0.6 margin nothing is measured.
    const auto tracker = Heard (44100.0, 220.0, 0.4f);
    for (const float pitch : { 30.0f, 39.3f, 88.7f, NAN, INFINITY })
    {
        ProbeHarmonicAmplitudes (m, *tracker, true, pitch, 0.0f, 0.0f);
        EXPECT_EQ (m.count, 0) << pitch;
        EXPECT_EQ (m.amplitude[0], 0.0f);
    }
    ProbeHarmonicAmplitudes (m, *tracker, true, 39.5f, 0.0f, 0.0f);
    EXPECT_EQ (m.count, 16);
}

TEST (HarmonicMeasurementTest, WindowLengths)
{
    // 110 Hz at 11025 Hz: one whole period of 100 samples. Anything past them would spoil the measurement.
    auto tracker = std::make_unique<MonophonicPitchTracker> (StockConfig (44100.0));
    const double period = 11025.0 / 110.0;
    for (size_t k = 0; k < tracker->recent.size(); ++k)
        tracker->recent[k] = k < 100 ? 0.5f * static_cast<float> (std::sin (2.0 * M_PI * k / period)) : 10.0f;
    HarmonicMeasurement m;
    ProbeHarmonicAmplitudes (m, *tracker, true, Pitch (110.0), 0.0f, 0.0f);
    EXPECT_NEAR (m.amplitude[0], 0.5f, 0.02f);

    // A 30 ms request is held to 20 ms: the same answer, and not the answer of 15 ms.
    const auto heard = Heard (44100.0, 150.0, 0.3f);
    HarmonicMeasurement at30, at20, at15;
    ProbeHarmonicAmplitudes (at30, *heard, false, 55.0f, 0.0f, 30.0f);
    ProbeHarmonicAmplitudes (at20, *heard, false, 55.0f, 0.0f, 20.0f);
    ProbeHarmonicAmplitudes (at15, *heard, false, 55.0f, 0.0f, 15.0f);
    EXPECT_EQ (at30.amplitude, at20.amplitude);
    EXPECT_NE (at30.amplitude, at15.amplitude);
}
