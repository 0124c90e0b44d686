/*
 * Checks the share of spectral energy that a set of notes explains. The tests build a record by
 * hand: magnitudes, peak regions, and for a note the bins its harmonics claim with the level
 * claimed there. The ratio is the mean explained energy per claimed region, divided by that mean
 * plus the mean of the unclaimed regions nearby.
 */
#include "trackers/recognition/processors/ExplainedEnergyRatio.h"

#include "tests/recognition/support/RecognitionFixtures.h"
#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include <gtest/gtest.h>

#include <vector>

using namespace RecognitionFixtures;

namespace
{
    // Thirty single-bin peaks of magnitude 2 at bins 10, 20, ..., 300, each region 10 bins wide (the last to the top).
    std::unique_ptr<SalienceAnalysis> ThirtyPeaks()
    {
        auto analysis = EmptyRecord();
        std::vector<int32_t> peaks;
        for (int32_t k = 1; k <= 30; ++k)
        {
            peaks.push_back (10 * k);
            analysis->magnitude[10 * k] = 2.0f;
        }
        SetPeaks (*analysis, peaks);
        return analysis;
    }
}

TEST (ExplainedEnergyRatio, IsZeroWithoutNotesOrPeaks)
{
    auto analysis = ThirtyPeaks();
    analysis->harmonicBin[60][1] = 40;
    analysis->regionLevel[60][1] = 1.5f;
    EXPECT_EQ (ExplainedEnergyRatio (*analysis, 0), 0.0f);

    // These notes all claim bin 40, which lies in a peak region, so the 0 comes from passing seven
    // notes and not from a lack of claims.
    NoteMask seven = 0;
    for (int32_t note = 60; note < 67; ++note)
    {
        analysis->harmonicBin[note][1] = 40;
        analysis->regionLevel[note][1] = 1.5f;
        seven |= NoteBit (note);
    }
    EXPECT_EQ (ExplainedEnergyRatio (*analysis, seven), 0.0f);

    auto noPeaks = EmptyRecord();
    noPeaks->harmonicBin[60][1] = 40;
    noPeaks->regionLevel[60][1] = 1.5f;
    EXPECT_EQ (ExplainedEnergyRatio (*noPeaks, NoteBit (60)), 0.0f);
}

TEST (ExplainedEnergyRatio, WeighsClaimedRegionsAgainstUnclaimedNeighboursWithinSix)
{
    // Note 60 claims regions 3 (bin 40) and 20 (bin 210) at 1.5: explained mean 1.5. The unclaimed regions 0-2,
    // 4-9, 14-19 and 21-26 are its 21 neighbours, each holding magnitude 2.
    auto analysis = ThirtyPeaks();
    analysis->harmonicBin[60][1] = 40;
    analysis->harmonicBin[60][2] = 210;
    analysis->regionLevel[60][1] = 1.5f;
    analysis->regionLevel[60][2] = 1.5f;
    // The claimed regions hold 2 but are claimed at 1.5; the 0.5 left over does not count as
    // unexplained. The result is 1.5 / 3.5, about 0.43.
    EXPECT_FLOAT_EQ (ExplainedEnergyRatio (*analysis, NoteBit (60)), 1.5f / (1.5f + 2.0f));

    // Masked harmonics claim nothing.
    analysis->masked[210] = 1.0f;
    analysis->masked[40] = 1.0f;
    EXPECT_EQ (ExplainedEnergyRatio (*analysis, NoteBit (60)), 0.0f);
}

TEST (ExplainedEnergyRatio, IsOneWithoutUnclaimedRegionsNearby)
{
    auto analysis = EmptyRecord();
    analysis->magnitude[100] = 3.0f;
    SetPeaks (*analysis, { 100 });
    analysis->harmonicBin[60][1] = 100;
    // Claimed at 1 out of a magnitude of 3, yet the ratio is 1, because only other regions can
    // count against the claim.
    analysis->regionLevel[60][1] = 1.0f;
    EXPECT_EQ (ExplainedEnergyRatio (*analysis, NoteBit (60)), 1.0f);
}

TEST (ExplainedEnergyRatio, CapsEachClaimedBinAtTheClaimedLevel)
{
    // Region 0 holds bins 100..110, all at 3 or more; claimed at 2 it explains 2 · 11. Region 1 (bins 111 up) holds 6.
    auto analysis = EmptyRecord();
    const float slope[] = { 5, 6, 7, 8, 9, 8, 7, 6, 5, 4, 3 };
    for (int32_t i = 0; i < 11; ++i)
        analysis->magnitude[100 + i] = slope[i];
    analysis->magnitude[111] = 6.0f;
    SetPeaks (*analysis, { 104, 111 });
    // The region borders are set by hand after SetPeaks, so that region 0 takes in all eleven
    // slope bins, even 108 to 110, which lie nearer the peak at 111.
    analysis->peakRegionStart[0] = 100;
    for (int32_t b = 0; b < 111; ++b)
        analysis->peakRegion[b] = 0;
    analysis->harmonicBin[60][1] = 104;
    analysis->regionLevel[60][1] = 2.0f;
    // Without the cap, region 0 would contribute its full sum of 68, and the ratio would be 68 /
    // 74 instead of 22 / 28.
    EXPECT_FLOAT_EQ (ExplainedEnergyRatio (*analysis, NoteBit (60)), 22.0f / (22.0f + 6.0f));
}
