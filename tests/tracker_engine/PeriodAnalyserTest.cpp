/*
 * Fills the analyser's ring with known tones and checks the pitch, agreement and level it
 * estimates around a hinted pitch. Samples are pushed one at a time, and an estimate then reads
 * the ring without needing a new push. A hint out of range or a silent ring must give the empty
 * estimate, whatever the result object held before.
 */
#include "tracker_engine/stages/trial/PeriodAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace
{
    // An analyser that has taken 4096 samples of a tone at pitch with harmonics 1..nHarmonics at amplitude/h.
    std::unique_ptr<trial::PeriodAnalyser> Fed (int32_t rate, double pitch, int32_t harmonics = 1, double amplitude = 0.5)
    {
        // The loop pushes exactly one ring length, so no initial zeros remain. Pitch 57 becomes
        // 440 * 2^-1 = 220 Hz.
        auto analyser = std::make_unique<trial::PeriodAnalyser> (rate);
        const double f0 = 440.0 * std::exp2 ((pitch - 69.0) / 12.0);
        for (int32_t i = 0; i < trial::PeriodAnalyser::kRingLength; ++i)
        {
            double x = 0.0;
            for (int32_t h = 1; h <= harmonics; ++h)
                x += amplitude / h * std::sin (2.0 * std::numbers::pi * h * f0 * i / rate + 0.4 * h);
            analyser->PushSample (static_cast<float> (x));
        }
        return analyser;
    }

    // An empty estimate has both mismatches at 1, the worst value, and not at 0, which would read
    // as a perfect match.
    void ExpectEmpty (const trial::PeriodEstimate& e)
    {
        EXPECT_EQ (e.pitch, 0.0f);
        EXPECT_EQ (e.count, 0);
        EXPECT_EQ (e.agreement, 0.0f);
        EXPECT_EQ (e.mismatch, 1.0f);
        EXPECT_EQ (e.slopeMismatch, 1.0f);
        EXPECT_EQ (e.level, 0.0f);
    }
}

TEST (PeriodAnalyser, HintsOutside38To91LeaveTheEstimateAndHarmonicsEmpty)
{
    // The tone has six harmonics, so the levels would not be zero if a refused hint were measured
    // after all.
    const auto analyser = Fed (48000, 57.0, 6);
    for (const float hint : { 37.9f, 91.1f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity() })
    {
        trial::PeriodEstimate e;
        // A leftover pitch shows that Estimate clears the result even when it refuses the hint.
        e.pitch = 5.0f;
        trial::HarmonicLevels harmonics;
        analyser->Estimate (e, &harmonics, hint);
        ExpectEmpty (e);
        EXPECT_EQ (e.firstHarmonicPitch, 0.0f);
        for (const float h : harmonics.values)
            EXPECT_EQ (h, 0.0f) << hint;
    }
}

TEST (PeriodAnalyser, SilenceStopsBeforeThePitch)
{
    // The hint is valid, so the empty result comes from the unfilled ring. The null pointer shows
    // that harmonic levels are optional.
    trial::PeriodAnalyser analyser (44100);
    trial::PeriodEstimate e;
    analyser.Estimate (e, nullptr, 60.0f);
    ExpectEmpty (e);
}

// Known answers: a sine on the hint advances by whole periods; one 0.2 semitone higher shows that offset, at both rates
// and across the hint range.
TEST (PeriodAnalyser, MeasuresTheOffsetOfASineFromTheHint)
{
    struct Case
    {
        int32_t rate;
        float hint;
        float offset;
    };
    for (const auto& c : { Case { 48000, 57.0f, 0.0f }, Case { 44100, 40.0f, 0.0f }, Case { 44100, 88.0f, 0.0f },
                           Case { 48000, 57.0f, 0.2f }, Case { 44100, 45.0f, 0.2f }, Case { 48000, 76.0f, -0.2f } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, hint " << c.hint << ", offset " << c.offset);
        const auto analyser = Fed (c.rate, c.hint + c.offset);
        trial::PeriodEstimate e;
        analyser->Estimate (e, nullptr, c.hint);
        EXPECT_GE (e.count, 1);
        EXPECT_NEAR (e.pitch, c.hint + c.offset, 0.01);
        EXPECT_NEAR (e.firstHarmonicPitch, c.hint + c.offset, 0.01);
        EXPECT_LT (e.mismatch, 0.01);
        // The level is a root mean square: a sine of amplitude 0.5 gives 0.5 / sqrt(2), about
        // 0.354.
        EXPECT_NEAR (e.level, 0.5 / std::sqrt (2.0), 0.05);
    }
}

// A harmonic tone: every harmonic agrees, and the levels of harmonics 3 to 10 follow the tone's 1/h.
TEST (PeriodAnalyser, HarmonicsAgreeAndTheirLevelsFollowTheTone)
{
    // The tone reaches harmonic 10 because the levels cover 3 to 10, although just six harmonics
    // count towards the pitch.
    const auto analyser = Fed (48000, 52.1, 10);
    trial::PeriodEstimate e;
    trial::HarmonicLevels harmonics;
    analyser->Estimate (e, &harmonics, 52.0f);
    EXPECT_EQ (e.count, 6);
    EXPECT_EQ (e.agreement, 1.0f);
    EXPECT_NEAR (e.pitch, 52.1f, 0.01f);
    for (int32_t j = 0; j + 1 < 8; ++j)
    {
        // Ratios of neighbours do not depend on how the levels are scaled. Index 0 is harmonic 3,
        // so the first ratio is (1/4) / (1/3) = 0.75.
        const float ratio = harmonics.values[j + 1] / harmonics.values[j];
        EXPECT_NEAR (ratio, (j + 3.0f) / (j + 4.0f), 0.08f) << "harmonic " << j + 3;
    }
}

TEST (PeriodAnalyser, KeepsLoudSamplesClampedAndNonFiniteOnesAsZero)
{
    struct Case
    {
        float sample;
        float level;
    };
    // A constant signal has its own size as its level, so the stored value can be read off
    // directly: 20 is held at 16, whereas infinity becomes 0 and is not clamped to 16.
    for (const auto& c : { Case { 20.0f, 16.0f }, Case { -20.0f, 16.0f }, Case { 3.0f, 3.0f },
                           Case { std::numeric_limits<float>::infinity(), 0.0f },
                           Case { std::numeric_limits<float>::quiet_NaN(), 0.0f } })
    {
        trial::PeriodAnalyser analyser (48000);
        for (int32_t i = 0; i < trial::PeriodAnalyser::kRingLength; ++i)
            analyser.PushSample (c.sample);
        trial::PeriodEstimate e;
        analyser.Estimate (e, nullptr, 60.0f);
        EXPECT_NEAR (e.level, c.level, 1e-4f) << c.sample;
        // Without new samples after the reset, any level left would have to come from the old
        // ring.
        analyser.Reset();
        analyser.Estimate (e, nullptr, 60.0f);
        EXPECT_EQ (e.level, 0.0f) << "Reset kept the ring";
    }
}
