/*
 * Checks how octave::BandPeriodicity weighs the periods of two notes against each other as
 * explanations of recent sound. Most tests render a tone with ToneFrom, feed it in with PushAll
 * and then read Compare, whose two results speak for its first and second argument. The last test
 * skips the stored samples and calls the static UniqueLagEnergy on a ring it fills itself.
 */
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/octave/BandPeriodicity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using octave::BandPeriodicity;
using octave_test::Partial;
using octave_test::RenderPartials;

namespace
{
    void PushAll (BandPeriodicity& bands, const std::vector<float>& samples, size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
            bands.PushSample (samples[i]);
    }

    // A tone of harmonics 1..6 of note, silent before start.
    std::vector<float> ToneFrom (int32_t note, int64_t start, int64_t length, int32_t rate)
    {
        std::vector<Partial> partials;
        octave_test::AddHarmonics (partials, note, 1, 6, 0.5, start, 0.0, 0.003);
        return RenderPartials (partials, length, rate);
    }

    bool IsZero (const octave::BandPeriodicityResult& r) { return r.shortF == 0.0f && r.shortA == 0.0f; }
}

TEST (BandPeriodicity, HoldsEachNotesPeriodInQuarterRateSamples)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const BandPeriodicity bands (rate);
        for (const int32_t note : { 32, 45, 69, 84 })
            EXPECT_NEAR (bands.Period (note), rate / 4.0 / live::NoteFrequency (note), 1e-3) << rate << " " << note;
        EXPECT_EQ (bands.Period (31), 0.0f);
        EXPECT_EQ (bands.Period (85), 0.0f);
    }
    // The stored rate is 44100 / 4 = 11025 Hz, so note 32 at about 51.91 Hz lasts 212.37 stored
    // samples.
    EXPECT_NEAR (BandPeriodicity (44100).Period (32), 212.37, 0.01);
    EXPECT_NEAR (BandPeriodicity (44100).Period (84), 10.535, 0.001);
}

TEST (BandPeriodicity, AnswersOnlyForTwoNotesInRangeOnceEnoughIsStored)
{
    constexpr int32_t rate = 44100;
    // 1100 quarter-rate samples take 4400 input samples; the tone starts 25 ms before that.
    const auto samples = ToneFrom (45, 4400 - rate / 40, 4400, rate);
    BandPeriodicity bands (rate);
    // After 4399 samples the 1100th group of four lacks its last member, so Compare must still
    // refuse; the single sample pushed next completes it.
    PushAll (bands, samples, 0, 4399);
    EXPECT_TRUE (IsZero (bands.Compare (45, 52)));
    PushAll (bands, samples, 4399, 4400);
    EXPECT_GT (bands.Compare (45, 52).shortF, 0.0f);
    for (const auto [f, a] : { std::pair { 45, 45 }, { 31, 45 }, { 45, 31 }, { 85, 45 }, { 45, 85 } })
        EXPECT_TRUE (IsZero (bands.Compare (f, a))) << f << " " << a;

    bands.Reset();
    // One second makes 11025 stored samples, far more than the 1100 needed, so the zero result
    // comes from silence and not from a short history.
    PushAll (bands, std::vector<float> (static_cast<size_t> (rate), 0.0f), 0, static_cast<size_t> (rate));
    EXPECT_TRUE (IsZero (bands.Compare (45, 52)));
}

TEST (BandPeriodicity, FindsTheRisingPeriodOfABandLimitedTone)
{
    // A tone that began 20 ms ago (or 300 ms ago) after silence, asked about its own note against another.
    for (const int32_t rate : { 44100, 48000 })
        for (const int32_t note : { 40, 52, 64, 76 })
        {
            const int64_t length = rate;
            const int32_t other = note + 5;
            BandPeriodicity fresh (rate);
            PushAll (fresh, ToneFrom (note, length - rate / 50, length, rate), 0, static_cast<size_t> (length));
            const auto own = fresh.Compare (note, other);
            // Swapping the arguments must move the evidence from shortF to shortA, which shows
            // that it follows the note and not the position.
            const auto swapped = fresh.Compare (other, note);
            EXPECT_GT (own.shortF, 1.0f) << rate << " " << note;
            EXPECT_LT (own.shortA, 0.1f * own.shortF) << rate << " " << note;
            EXPECT_GT (swapped.shortA, 1.0f) << rate << " " << note;
            EXPECT_LT (swapped.shortF, 0.1f * swapped.shortA) << rate << " " << note;

            BandPeriodicity steady (rate);
            PushAll (steady, ToneFrom (note, length - rate * 3 / 10, length, rate), 0, static_cast<size_t> (length));
            // After 300 ms the same tone may give less than a tenth of the fresh tone's evidence:
            // shortF answers to a period that has just appeared, not to one that is merely
            // present.
            EXPECT_LT (steady.Compare (note, other).shortF, 0.1f * own.shortF) << rate << " " << note;
        }
}

TEST (BandPeriodicity, InterpolatesFractionalLags)
{
    // A periodic signal whose period falls between samples is predicted best one exact period back; a lag of an
    // unrelated note predicts little of it.
    constexpr double period = 12.5;
    std::vector<float> ring (2 * BandPeriodicity::kRingLength);
    for (size_t t = 0; t < ring.size(); ++t)
        for (int h = 1; h <= 2; ++h)
            ring[t] += static_cast<float> (std::sin (2.0 * std::numbers::pi * h * t / period + 0.9 * h) / 3.0);
    const auto explained = [&] (float lag)
    {
        // The rival lag is 12.5 * 1.37 = 17.125 samples. Dividing by the energy makes the shares
        // comparable between lags.
        const auto r = BandPeriodicity::UniqueLagEnergy (ring.data(), 3000, 276, lag, static_cast<float> (period * 1.37));
        return r.uniqueF / r.energy;
    };
    const float exact = explained (static_cast<float> (period));
    std::printf ("share explained: exact %.4f, floor %.4f, ceil %.4f\n", exact, explained (12.0f), explained (13.0f));
    // Lags 12 and 13 each miss the period by half a sample. If the lag were rounded to a whole
    // number, exact would equal one of them and a margin of 0.05 could not hold.
    EXPECT_GT (exact, explained (12.0f) + 0.05f);
    EXPECT_GT (exact, explained (13.0f) + 0.05f);
}
