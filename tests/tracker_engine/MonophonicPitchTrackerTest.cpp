/*
 * Runs MonophonicPitchTracker on synthesised sines and checks its derived sizes, its refusals, its
 * pitch and level readings and its choice of lag. Config gives the settings that tests start from,
 * Sines the input, and HopEstimates cuts that input into hops and copies the estimate after each
 * one. A tracker keeps its signal history between calls, so the comparison tests feed two trackers
 * the same hops in step, or reset one and run it again.
 */
#include "tracker_engine/core_tracker/MonophonicPitchTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    GuitarTrackerConfig Config (double rate)
    {
        return { rate, 40, 88, 6, 128, 2816, -60.0f, 0.9f, 24.0f, 4 };
    }

    // Equal temperament from note 69 at 440 Hz; fractional notes are allowed, and 57 gives 220 Hz.
    double NoteFrequency (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

    // Sines of the given notes, each of amplitude a, over seconds.
    std::vector<float> Sines (std::vector<double> notes, float a, double seconds, double rate)
    {
        std::vector<float> samples (static_cast<size_t> (seconds * rate));
        for (size_t i = 0; i < samples.size(); ++i)
            for (const double note : notes)
                samples[i] += a * static_cast<float> (std::sin (2.0 * M_PI * NoteFrequency (note) * i / rate));
        return samples;
    }

    // Estimates of every hop of a run.
    std::vector<MonophonicPitchEstimate> HopEstimates (MonophonicPitchTracker& tracker, const std::vector<float>& samples)
    {
        std::vector<MonophonicPitchEstimate> estimates;
        // A remainder shorter than a hop is left out, so there is one estimate for each full hop
        // and the tracker is never left in the middle of one.
        for (size_t i = 0; i + 128 <= samples.size(); i += 128)
        {
            tracker.Process (samples.data() + i, 128);
            estimates.push_back (tracker.estimate);
        }
        return estimates;
    }

    // Exact equality on purpose: the runs compared here must do the same arithmetic, so a
    // tolerance would hide leftover state.
    bool Same (const MonophonicPitchEstimate& a, const MonophonicPitchEstimate& b)
    {
        return a.time == b.time && a.pitch == b.pitch && a.clarity == b.clarity && a.windowLevel == b.windowLevel
               && a.hopLevel == b.hopLevel && a.period == b.period && a.peak == b.peak
               && a.harmonicity == b.harmonicity && a.voiced == b.voiced;
    }
}

TEST (MonophonicPitchTrackerTest, DerivedSizesAtBothRates)
{
    struct Case
    {
        double rate;
        int32_t decimation;
        double decimatedRate;
        int32_t minimumLag, maximumLag, shortWindow, windowLength;
    };
    // Lags count samples at the decimated rate. At 11025 Hz note 40 has a period of 133.8 and note
    // 88 one of 8.4, so lags 7 to 141 hold both with room to spare. The window is twice the short
    // window, about 12 ms at either rate.
    const Case cases[] { { 44100.0, 4, 11025.0, 7, 141, 66, 132 }, { 48000.0, 4, 12000.0, 7, 153, 72, 144 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto tracker = std::make_unique<MonophonicPitchTracker> (Config (c.rate));
        EXPECT_EQ (tracker->decimation, c.decimation);
        EXPECT_EQ (tracker->decimatedRate, c.decimatedRate);
        EXPECT_EQ (tracker->minimumLag, c.minimumLag);
        EXPECT_EQ (tracker->maximumLag, c.maximumLag);
        EXPECT_EQ (tracker->shortWindow, c.shortWindow);
        EXPECT_EQ (tracker->windowLength, c.windowLength);
        EXPECT_NEAR (tracker->windowSum, c.windowLength / 2.0, 1e-9);
    }
}

TEST (MonophonicPitchTrackerTest, RefusesWhatItCannotTrack)
{
    struct Case
    {
        const char* name;
        void (*change) (GuitarTrackerConfig&);
    };
    // Each case leaves the valid configuration in one respect. The crossed pair 70 and 69 lies
    // inside 40 to 88, so it tests the order of the notes and not their limits.
    const Case cases[] {
        { "lowest 39", [] (GuitarTrackerConfig& c) { c.lowestNote = 39; } },
        { "highest 89", [] (GuitarTrackerConfig& c) { c.highestNote = 89; } },
        { "lowest above highest", [] (GuitarTrackerConfig& c) { c.lowestNote = 70; c.highestNote = 69; } },
        { "hop 1025", [] (GuitarTrackerConfig& c) { c.hopSize = 1025; } },
        { "floor 0.5 dB", [] (GuitarTrackerConfig& c) { c.levelFloorDb = 0.5f; } },
        { "rate NaN", [] (GuitarTrackerConfig& c) { c.sampleRate = std::numeric_limits<double>::quiet_NaN(); } },
        { "rate 31999", [] (GuitarTrackerConfig& c) { c.sampleRate = 31999.0; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = Config (44100.0);
        c.change (config);
        try
        {
            MonophonicPitchTracker tracker (config);
            // Reached only if the constructor does not throw. An exception of another type passes
            // the handler below and fails the test too.
            ADD_FAILURE() << "accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ (std::string (e.what()), "Unsupported monophonic configuration");
        }
    }
}

TEST (MonophonicPitchTrackerTest, SinesAcrossTheRangeGiveTheirPitch)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const double note : { 40.0, 52.0, 64.0, 76.0, 88.0 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, note " << note);
            auto tracker = std::make_unique<MonophonicPitchTracker> (Config (rate));
            const auto estimates = HopEstimates (*tracker, Sines ({ note }, 0.3f, 0.25, rate));
            const auto& e = estimates.back();
            ASSERT_TRUE (e.voiced);
            EXPECT_NEAR (e.pitch, note, 0.05);
            EXPECT_NEAR (e.clarity, 1.0, 0.02);
            EXPECT_NEAR (e.harmonicity, 1.0, 0.05);
            // The level is an RMS value: a sine of amplitude 0.3 gives 0.212.
            EXPECT_NEAR (e.windowLevel, 0.3 / std::sqrt (2.0), 0.02);
            // The period is in decimated samples, for example 33.4 for note 64 at 11025 Hz.
            EXPECT_NEAR (e.period, tracker->decimatedRate / NoteFrequency (note), 0.05 * e.period);
            // The time is the sample count at the end of the last full hop.
            EXPECT_EQ (e.time, 128u * estimates.size());
        }
}

// Notes 45 and 57 are 110 and 220 Hz. With equal amplitudes, each carries half of the power.
TEST (MonophonicPitchTrackerTest, AnEqualOctaveHalvesTheFundamentalShare)
{
    auto tracker = std::make_unique<MonophonicPitchTracker> (Config (44100.0));
    const auto& e = HopEstimates (*tracker, Sines ({ 45.0, 57.0 }, 0.2f, 0.25, 44100.0)).back();
    ASSERT_TRUE (e.voiced);
    EXPECT_NEAR (e.pitch, 45.0, 0.05);
    EXPECT_NEAR (e.harmonicity, 0.5, 0.05);
}

// Up to where the shortest searched lag still holds the period; higher tones are taken an octave or more down.
TEST (MonophonicPitchTrackerTest, NothingJustAboveTheRangeIsValid)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const double note : { 88.6, 89.0 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, note " << note);
            auto tracker = std::make_unique<MonophonicPitchTracker> (Config (rate));
            // Every hop is checked, including the first ones, when little of the tone has arrived.
            // At 11025 Hz note 88.6 has a period of 8.1 samples, still above the shortest lag of
            // 7.
            for (const auto& e : HopEstimates (*tracker, Sines ({ note }, 0.3f, 0.2, rate)))
                ASSERT_FALSE (e.voiced) << e.pitch;
        }
}

TEST (MonophonicPitchTrackerTest, ChoosesTheFirstPeakNearTheStrongest)
{
    struct Case
    {
        float shorter, longer;
        int32_t chosen;
        float strongest;
    };
    // 0.85 < 0.93 · 0.95, so the longer lag wins; 0.90 reaches it; below 0.78 nothing qualifies.
    const Case cases[] { { 0.85f, 0.95f, 40, 0.95f }, { 0.90f, 0.95f, 20, 0.95f }, { 0.70f, 0.75f, -1, 0.75f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shorter);
        float similarity[64] {};
        similarity[20] = c.shorter;
        similarity[40] = c.longer;
        float strongest = 0.0f;
        // Multiples of a period resemble the signal as well as the period itself, so the first
        // peak close enough to the strongest is taken, or the pitch would fall by an octave. The
        // strongest value is reported even when no lag is chosen.
        EXPECT_EQ (MonophonicPitchTracker::ChooseLag (similarity, 7, 60, strongest), c.chosen);
        EXPECT_EQ (strongest, c.longer);
    }
    // A plateau peaks at its last lag; the range's end lags are never peaks.
    float plateau[64] {};
    // If the end lags counted as peaks, their 1.0 would raise the bar to 0.93 and shut out the
    // plateau at 0.9.
    plateau[30] = plateau[31] = 0.9f;
    plateau[7] = plateau[60] = 1.0f;
    float strongest = 0.0f;
    EXPECT_EQ (MonophonicPitchTracker::ChooseLag (plateau, 7, 60, strongest), 31);
}

TEST (MonophonicPitchTrackerTest, InputIsCleanedClampedAndNullIsSilence)
{
    const auto tone = Sines ({ 57.0 }, 0.3f, 0.1, 44100.0);
    auto dirty = tone;
    auto cleaned = tone;
    for (size_t i = 100; i < dirty.size(); i += 997)
    {
        // Index 100 gets NaN, 1097 infinity, and so on in turn. The second tracker receives 0 in
        // those places, which is what the first must make of them.
        dirty[i] = (i / 997) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : INFINITY;
        cleaned[i] = 0.0f;
    }
    // A finite excess is clamped to 16, but infinity becomes 0 and not the limit, whatever its
    // sign.
    dirty[50] = 40.0f;
    cleaned[50] = 16.0f;
    dirty[51] = -INFINITY;
    cleaned[51] = 0.0f;

    auto a = std::make_unique<MonophonicPitchTracker> (Config (44100.0));
    auto b = std::make_unique<MonophonicPitchTracker> (Config (44100.0));
    const auto fromDirty = HopEstimates (*a, dirty);
    const auto fromCleaned = HopEstimates (*b, cleaned);
    for (size_t h = 0; h < fromDirty.size(); ++h)
        ASSERT_TRUE (Same (fromDirty[h], fromCleaned[h])) << h;

    // Then a null pointer and zeros until the ring holds no signal.
    const std::vector<float> zeros (4096, 0.0f);
    // 32 hops are 4096 samples, more than the 2816 in the configuration, so the tone has left the
    // ring by the end and the level can be exactly 0.
    for (int hop = 0; hop < 32; ++hop)
    {
        a->Process (nullptr, 128);
        b->Process (zeros.data(), 128);
        ASSERT_TRUE (Same (a->estimate, b->estimate)) << hop;
    }
    EXPECT_FALSE (a->estimate.voiced);
    EXPECT_EQ (a->estimate.pitch, 0.0f);
    EXPECT_EQ (a->estimate.hopLevel, 0.0f);
}

// An amplitude of 2e-4 is about -74 dB, well under the floor of -60 dB.
TEST (MonophonicPitchTrackerTest, ASignalUnderTheLevelFloorHasNoPitchButItsLevels)
{
    auto tracker = std::make_unique<MonophonicPitchTracker> (Config (44100.0));
    const auto& e = HopEstimates (*tracker, Sines ({ 57.0 }, 2e-4f, 0.1, 44100.0)).back();
    EXPECT_FALSE (e.voiced);
    EXPECT_EQ (e.pitch, 0.0f);
    EXPECT_EQ (e.clarity, 0.0f);
    EXPECT_NEAR (e.hopLevel, 2e-4 / std::sqrt (2.0), 1e-5);
    EXPECT_GT (e.windowLevel, 0.0f);
}

TEST (MonophonicPitchTrackerTest, ResetRepeatsTheFirstRun)
{
    const auto samples = Sines ({ 40.0, 64.3 }, 0.2f, 0.15, 48000.0);
    auto tracker = std::make_unique<MonophonicPitchTracker> (Config (48000.0));
    const auto first = HopEstimates (*tracker, samples);
    // 77 samples leave a hop unfinished. Reset must drop them as well, or every later hop would
    // start 77 samples early and the estimates would differ.
    tracker->Process (samples.data(), 77);
    tracker->Reset();
    const auto second = HopEstimates (*tracker, samples);
    ASSERT_EQ (first.size(), second.size());
    for (size_t h = 0; h < first.size(); ++h)
        ASSERT_TRUE (Same (first[h], second[h])) << h;
    // Guards against a hollow match in which both runs found no pitch at all.
    EXPECT_TRUE (first.back().voiced);
}
