/*
 * These tests check the tables and sample ring that BaseAnalysis builds for a sample rate and a
 * mode. Construction fixes the window sizes, note periods, fit lengths and harmonic banks; Write
 * then fills a ring of 8192 samples that Sample, Smoothed and SmoothedAt read backwards from the
 * newest. Reset clears the ring and the per-note records but keeps the tables. The last test
 * correlates a synthetic note with one bank's kernels to show that the bands separate its
 * harmonics.
 */
#include "tracker_engine/evidence/BaseAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

using agreement57::BaseAnalysis;
using agreement57::HarmonicBank;

TEST (BaseAnalysisTest, RateDependentSizesAtBothRates)
{
    struct Case
    {
        int32_t rate;
        int32_t fitHalfLength, runGap, runStartWindow, octaveSeenWindow, smoothingLength, hold;
        int32_t windows[3];
    };
    // Lengths are in samples and scale with the rate. The last three are bank windows, and a bank
    // spans four of them: 4 · 99 = 396 samples is 9.0 ms at 44.1 kHz, 4 · 133 is 12.1 ms and 4 ·
    // 177 is 16.1 ms.
    const Case cases[] {
        { 44100, 77, 529, 1587, 1984, 121, 882, { 99, 133, 177 } },
        { 48000, 84, 576, 1727, 2160, 132, 960, { 109, 145, 193 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto analysis = std::make_unique<BaseAnalysis> (c.rate, 7, 2.5f);
        EXPECT_EQ (analysis->fitHalfLength, c.fitHalfLength);
        EXPECT_EQ (analysis->runGap, c.runGap);
        EXPECT_EQ (analysis->runStartWindow, c.runStartWindow);
        EXPECT_EQ (analysis->octaveSeenWindow, c.octaveSeenWindow);
        EXPECT_EQ (analysis->smoothingLength, c.smoothingLength);
        // The check level is not the mode itself: mode 7 gives 5, and mode 0 gives 0.
        EXPECT_EQ (analysis->checkLevel, 5);
        // The first bank is a member and always exists; the other two are held by pointer and are
        // null in mode 0.
        const HarmonicBank* banks[] { &analysis->banks.bank9, analysis->banks.bank12.get(),
                                      analysis->banks.bank16.get() };
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_NE (banks[i], nullptr);
            EXPECT_EQ (banks[i]->WindowLength(), c.windows[i]);
            // An odd length gives the window a middle sample to be symmetric about.
            EXPECT_EQ (banks[i]->WindowLength() % 2, 1);
            EXPECT_EQ (banks[i]->Span(), 4 * c.windows[i]);
            EXPECT_EQ (banks[i]->Hold(), c.hold);
            EXPECT_FLOAT_EQ (banks[i]->Sharpness(), 1.4f);
            float sum = 0.0f;
            // The sum runs over the full table, not just WindowLength entries, so stray values
            // after the window's end would show as well.
            for (int32_t j = 0; j < HarmonicBank::kMaximumWindow; ++j)
                sum += banks[i]->Window (j);
            EXPECT_NEAR (sum, 1.0f, 1e-5f);
            EXPECT_EQ (banks[i]->Window (0), 0.0f);
            EXPECT_NEAR (banks[i]->Response (0.0f), 1.0f, 1e-5f) << "a unit-sum window passes 0 Hz whole";
            // Exactly zero, not merely small: the response is cut off by this frequency.
            EXPECT_EQ (banks[i]->Response (1200.0f), 0.0f);
        }
        EXPECT_NEAR (std::accumulate (analysis->smoothingWindow.begin(), analysis->smoothingWindow.end(), 0.0f), 1.0f,
                     1e-5f);
    }
}

TEST (BaseAnalysisTest, FitLengthsAreWholePeriods)
{
    const auto analysis = std::make_unique<BaseAnalysis> (44100, 7, 2.5f);
    EXPECT_NEAR (analysis->period[69], 44100.0f / 440.0f, 1e-3f);
    EXPECT_NEAR (analysis->period[52], 267.57f, 0.01f);
    // Note 52: 7.5 ms and 10 ms both round to two periods; note 76: the 10-ms rounding gives seven, the ceiling five.
    EXPECT_NEAR (analysis->fitLength[52], 2.0f * analysis->period[52], 1e-3f);
    // Note 76 has a period of 66.9 samples. 10 ms is 6.59 periods and rounds to 7, 7.5 ms is 4.94
    // and goes up to 5, and the longer of the two is kept.
    EXPECT_NEAR (analysis->fitLength[76], 7.0f * analysis->period[76], 1e-3f);
    // An octave fit uses the period of the note 12 below, which the lowest twelve notes do not
    // have, so their entries stay zero.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ (analysis->octaveFitLength[static_cast<size_t> (k)], 0.0f);
    // 24 ms of note 52 is four of its periods.
    EXPECT_NEAR (analysis->octaveFitLength[64], 4.0f * analysis->period[52], 1e-3f);
}

TEST (BaseAnalysisTest, ModeZeroBuildsOnlyTheNineMillisecondBankAndNoCheck)
{
    // Code that uses the two longer banks has to allow for null pointers in this mode.
    const auto analysis = std::make_unique<BaseAnalysis> (48000, 0, 2.5f);
    EXPECT_EQ (analysis->checkLevel, 0);
    EXPECT_EQ (analysis->banks.bank12, nullptr);
    EXPECT_EQ (analysis->banks.bank16, nullptr);
}

TEST (BaseAnalysisTest, RingKeepsTheLast8192SamplesAndResetClearsIt)
{
    const auto analysis = std::make_unique<BaseAnalysis> (44100, 7, 2.5f);
    std::vector<float> samples (9000);
    // Each sample equals its own index, so a value read back tells which sample it was; integers
    // of this size are exact in a float.
    std::iota (samples.begin(), samples.end(), 0.0f);
    analysis->Write (samples.data(), 4000);
    // A null pointer with a count of zero must leave the ring and the counters alone.
    analysis->Write (nullptr, 0);
    analysis->Write (samples.data() + 4000, 5000);
    EXPECT_EQ (analysis->sampleCount, 9000u);
    // 9000 - 8192 = 808: the second write crosses the ring's end, and the next sample would
    // replace the oldest one, which is also number 808.
    EXPECT_EQ (analysis->writeIndex, 808);
    EXPECT_EQ (analysis->Sample (0), 8999.0f);
    EXPECT_EQ (analysis->Sample (8191), 808.0f);
    // Weights of 1, 2 and 1 over the newest three samples give 8998, one sample behind the newest.
    EXPECT_FLOAT_EQ (analysis->Smoothed (0), (8999.0f + 2.0f * 8998.0f + 8997.0f) / 4.0f);
    // A fractional age interpolates linearly between neighbouring smoothed values: 0.75 · 8998 +
    // 0.25 · 8997 = 8997.75.
    EXPECT_FLOAT_EQ (analysis->SmoothedAt (0.25f), 0.75f * analysis->Smoothed (0) + 0.25f * analysis->Smoothed (1));

    analysis->Write (nullptr, 3);
    EXPECT_EQ (analysis->Sample (0), 0.0f) << "null samples are zeros";
    EXPECT_EQ (analysis->Sample (3), 8999.0f);
    EXPECT_EQ (analysis->sampleCount, 9003u);

    analysis->noteSeen[60] = 5;
    analysis->tracks[60] = { 64, 1, 2 };
    analysis->confirmations[60] = { 1, 2, 64 };
    analysis->Reset();
    EXPECT_EQ (analysis->sampleCount, 0u);
    EXPECT_EQ (analysis->writeIndex, 0);
    // This place held 8999 before the Reset, so a zero shows that the stored samples were cleared
    // and not just the indices.
    EXPECT_EQ (analysis->Sample (3), 0.0f);
    EXPECT_EQ (analysis->noteSeen[60], 0u);
    EXPECT_EQ (analysis->tracks[60].partner, -1);
    EXPECT_EQ (analysis->confirmations[60].partner, -1);
    EXPECT_NEAR (analysis->fitLength[52], 2.0f * analysis->period[52], 1e-3f) << "tables survive";
}

TEST (BaseAnalysisTest, BandKernelsMeasureEachHarmonicOfTwoPeriodsAlone)
{
    const auto analysis = std::make_unique<BaseAnalysis> (44100, 7, 2.5f);
    const auto& bank = analysis->banks.bank9;
    // Harmonics 3 and 5 of a note sampled at 160 points over two periods, going back in time from the last point.
    const float amplitude3 = 0.6f, phase3 = 0.4f, amplitude5 = 0.2f, phase5 = -1.1f;
    std::vector<float> points (HarmonicBank::kKernelLength);
    for (int32_t j = 0; j < HarmonicBank::kKernelLength; ++j)
    {
        // Two periods over the kernel's length, with a minus sign because point 0 is the newest
        // and later points lie further in the past.
        const double cycles = -2.0 * j / HarmonicBank::kKernelLength;
        points[static_cast<size_t> (j)] = static_cast<float> (amplitude3 * std::cos (2 * M_PI * 3 * cycles + phase3)
                                                              + amplitude5 * std::cos (2 * M_PI * 5 * cycles + phase5));
    }
    for (int32_t b = 1; b <= HarmonicBank::kBands; ++b)
    {
        std::complex<float> sum;
        for (int32_t j = 0; j < HarmonicBank::kKernelLength; ++j)
            sum += points[static_cast<size_t> (j)] * bank.Kernel (b, j);
        // A real cosine splits into two complex halves, so a band returns half the amplitude with
        // the phase at the newest point: 0.3 at 0.4 rad for band 3 and 0.1 at -1.1 rad for band 5.
        // Other bands cancel, since both harmonics make whole numbers of cycles, 6 and 10, over
        // the kernel.
        const auto expected = b == 3 ? std::polar (amplitude3 / 2, phase3)
                              : b == 5 ? std::polar (amplitude5 / 2, phase5)
                                       : std::complex<float>();
        EXPECT_NEAR (std::abs (sum - expected), 0.0f, 1e-5f) << "band " << b;
    }
}
