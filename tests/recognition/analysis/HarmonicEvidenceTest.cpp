/*
 * Tests the measurements that decide whether a note is really sounding, on records filled in by
 * hand instead of by a spectral analysis. The fixtures set harmonic bins, peaks and levels in an
 * empty record, and each measurement then reads those arrays, so the expected ratios can be worked
 * out on paper. Note confirmation is tested last among them because it combines several such
 * comparisons. The median helper and the ring buffers that follow levels from hop to hop are
 * checked on their own.
 */
#include "trackers/recognition/analysis/Median.h"
#include "trackers/recognition/analysis/SalienceAnalysis.h"
#include "trackers/recognition/analysis/TemporalTracking.h"

#include "tests/recognition/support/RecognitionFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace RecognitionFixtures;

// The median is the element at index count / 2 of the sorted values, so an even count gives the
// upper of the two middle values: { 2, 7 } gives 7. An empty array gives 0, and so does a count of
// 100, one more than the 99 values supported.
TEST (Median, WorkedValues)
{
    struct Case
    {
        std::vector<float> values;
        float median;
    };
    const std::vector<Case> cases {
        { {}, 0.0f },
        { { 5.0f }, 5.0f },
        { { 2.0f, 7.0f }, 7.0f },
        { { 3.0f, 1.0f, 2.0f }, 2.0f },
        { { 3.0f, 1.0f, 2.0f, 4.0f }, 3.0f },
        { { 9.0f, 1.0f, 5.0f, 3.0f, 7.0f }, 5.0f },
        { { 4.0f, 4.0f, 1.0f, 4.0f, 1.0f }, 4.0f },
        { std::vector<float> (99, 2.5f), 2.5f },
        { std::vector<float> (100, 2.5f), 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Median (c.values.data(), static_cast<int32_t> (c.values.size())), c.median) << c.values.size();
}

TEST (Median, AgreesWithSortingForEveryCountAndLeavesTheInput)
{
    std::mt19937 random (3);
    // Only ten levels are drawn, so longer arrays are full of duplicates and the selection has to
    // cope with ties. The fixed seed makes a failure repeatable.
    std::uniform_int_distribution<int> level (0, 9);
    for (int32_t count = 1; count <= 99; ++count)
    {
        for (int trial = 0; trial < 20; ++trial)
        {
            std::vector<float> values (static_cast<size_t> (count));
            for (auto& value : values)
                value = static_cast<float> (level (random));
            const auto copy = values;
            auto sorted = values;
            std::sort (sorted.begin(), sorted.end());
            ASSERT_EQ (Median (values.data(), count), sorted[static_cast<size_t> (count / 2)]) << count;
            ASSERT_EQ (values, copy);
        }
    }
}

TEST (Median, ValuesThatDoNotOrderGiveOneOfTheValuesAndLeaveTheInput)
{
    // With NaN among them there is no order, but the answer is still one of the values, never a value from outside
    // the array, and the input is left as it was.
    for (const int32_t count : { 40, 39, 5, 3 })
    {
        std::vector<float> values ((size_t) count, 1.0f);
        for (size_t i = 0; i < values.size(); i += 3)
            values[i] = std::numeric_limits<float>::quiet_NaN();
        const auto before = values;
        const float median = Median (values.data(), count);
        EXPECT_TRUE (median == 1.0f || std::isnan (median)) << count << ": " << median;
        // NaN compares unequal to itself, so the arrays cannot be compared as a whole; the
        // positions of the NaNs are compared instead.
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ (std::isnan (values[i]), std::isnan (before[i])) << count << " at " << i;
    }
}

TEST (HarmonicEvidence, FundamentalBinComesFromTheHighestHarmonic)
{
    auto analysis = EmptyRecord();
    analysis->harmonicBin[50][1] = 10;
    analysis->harmonicBin[50][2] = 20;
    analysis->harmonicBin[50][3] = 30;
    // The bin of the highest harmonic set is divided by its number: 30 / 3 = 10. Note 51 has no
    // harmonic at all and gives 0.
    EXPECT_EQ (analysis->FundamentalBinOf (50), 10.0f);
    EXPECT_EQ (analysis->FundamentalBinOf (51), 0.0f);
}

TEST (HarmonicEvidence, ANoteWithoutHarmonicsMeasuresNothing)
{
    auto analysis = EmptyRecord();
    // A spectrum of ones makes sure that the zeros below come from the missing harmonics and not
    // from an empty spectrum.
    std::fill (std::begin (analysis->magnitude), std::end (analysis->magnitude), 1.0f);
    PeakOwnerMap owners;
    owners.fill (60);
    EXPECT_EQ (analysis->SemitoneBelowContrast (60), 0.0f);
    EXPECT_EQ (analysis->SemitoneAboveContrast (60), 0.0f);
    EXPECT_EQ (analysis->TwoThirdsGridContrast (60), 0.0f);
    EXPECT_EQ (analysis->HalfGridContrast (60), 0.0f);
    EXPECT_EQ (analysis->ThirdGridContrast (60), 0.0f);
    // For this ratio a high value speaks for the note, so 10 is the answer when there is nothing
    // to hold against it, while a contrast without data is 0.
    EXPECT_EQ (analysis->SubharmonicRatio (60, owners), 10.0f);
    EXPECT_FALSE (analysis->ConfirmNote (60));
}

TEST (HarmonicEvidence, ContrastsCompareHarmonicsWithTheirSurroundings)
{
    // Harmonics of 20 bins at 3, everything else at 1.5: every contrast collects ratios of 2.
    auto analysis = EmptyRecord();
    SetCleanNote (*analysis, 45, 20.0f, 3.0f, 1.5f);
    EXPECT_FLOAT_EQ (analysis->SemitoneBelowContrast (45), 2.0f);
    EXPECT_FLOAT_EQ (analysis->SemitoneAboveContrast (45), 2.0f);
    EXPECT_FLOAT_EQ (analysis->TwoThirdsGridContrast (45), 2.0f);
    EXPECT_FLOAT_EQ (analysis->HalfGridContrast (45), 2.0f);
    EXPECT_FLOAT_EQ (analysis->ThirdGridContrast (45), 2.0f);

    // Strong points half-way between the harmonics make the half grid, and only it, equal.
    for (int32_t j = 0; j <= 11; ++j)
        analysis->magnitude[20 * j + 10] = 3.0f;
    EXPECT_FLOAT_EQ (analysis->HalfGridContrast (45), 1.0f);
    EXPECT_FLOAT_EQ (analysis->ThirdGridContrast (45), 2.0f);
}

TEST (HarmonicEvidence, SubharmonicRatioTestsHalfFromNote52AndThirdFrom59)
{
    // Harmonics of 20 bins at 4, half-way points at 1, third points at 10, all owned by the note.
    const auto record = [] (int32_t note) {
        auto analysis = EmptyRecord();
        SetHarmonicRow (*analysis, note, 20.0f);
        for (int32_t k = 1; k <= 11; ++k)
        {
            analysis->magnitude[20 * k] = 4.0f;
            analysis->magnitude[20 * k - 10] = 1.0f;
            analysis->magnitude[20 * k + 10] = 1.0f;
            // The third points round to bins next to the harmonic: for k = 1 they are 13 and 27.
            // None of them falls on a harmonic or a half-way point, so the three levels do not
            // overwrite each other.
            analysis->magnitude[static_cast<int32_t> (std::floor ((3 * k - 1) * (20.0f / 3.0f) + 0.5f))] = 10.0f;
            analysis->magnitude[static_cast<int32_t> (std::floor ((3 * k + 1) * (20.0f / 3.0f) + 0.5f))] = 10.0f;
        }
        return analysis;
    };
    struct Case
    {
        int32_t note;
        float ratio;
    };
    // Below note 52 nothing is tested and the ratio stays 10. From 52 the half-way points give 4 /
    // 1 = 4, and from 59 the third points give 4 / 10 = 0.4, which prevails over the 4.
    const Case cases[] = { { 51, 10.0f }, { 52, 4.0f }, { 58, 4.0f }, { 59, 0.4f } };
    for (const auto& c : cases)
    {
        PeakOwnerMap owners;
        owners.fill (c.note);
        EXPECT_FLOAT_EQ (record (c.note)->SubharmonicRatio (c.note, owners), c.ratio) << c.note;
        // When the peaks belong to another note the points are no evidence against this one, so
        // the ratio returns to 10 for each note.
        owners.fill (0);
        EXPECT_FLOAT_EQ (record (c.note)->SubharmonicRatio (c.note, owners), 10.0f) << c.note;
    }
}

TEST (HarmonicEvidence, OctaveTwelfthRatioWeighsTheNoteAgainstItsOctaveAndTwelfth)
{
    auto analysis = EmptyRecord();
    SetHarmonicRow (*analysis, 50, 20.0f);
    SetHarmonicRow (*analysis, 62, 40.0f);
    SetHarmonicRow (*analysis, 69, 60.0f);
    for (int32_t b = 20; b <= 220; b += 20)
        analysis->magnitude[b] = 1.0f;
    // Own: 11 harmonics at 1. Octave harmonics 1..8 lie on bins 40 to 320 and twelfth harmonics 1, 3, 5 on 60, 180
    // and 300; of these 40 to 200 and 60, 180 carry 1.
    EXPECT_FLOAT_EQ (analysis->OctaveTwelfthRatio (50), 11.0f / (5.0f + 2.0f));
    // The twelfth of note 73 would be note 92, one past the highest note, 91, so the ratio falls
    // back to a neutral 1.
    EXPECT_EQ (analysis->OctaveTwelfthRatio (73), 1.0f);
    // Neither note 40 nor its octave 52 and twelfth 59 has harmonics here, so the divisor is 0 and
    // the result is not finite. Code that uses the ratio has to allow for that.
    EXPECT_TRUE (std::isinf (analysis->OctaveTwelfthRatio (40)) || std::isnan (analysis->OctaveTwelfthRatio (40)));
}

TEST (HarmonicEvidence, HarmonicDipRatioCountsUnexplainedDips)
{
    auto analysis = EmptyRecord();
    SetHarmonicRow (*analysis, 45, 20.0f);
    for (int32_t k = 1; k <= 11; ++k)
        analysis->sharpened[20 * k] = 1.0f;
    // Without a dip the divisor is 0 and the ratio infinite, which is the best possible result. A
    // single dip makes the divisor 2, as the next check shows.
    EXPECT_TRUE (std::isinf (analysis->HarmonicDipRatio (45, 0)));

    // Harmonic 5 falls below half its neighbours: 10 regular harmonics against one dip.
    analysis->sharpened[100] = 0.1f;
    EXPECT_FLOAT_EQ (analysis->HarmonicDipRatio (45, 0), 10.0f / 2.0f);
    // A sounding note with a harmonic within 9 bins explains it; one 10 bins away does not.
    SetHarmonicRow (*analysis, 70, 91.0f);
    EXPECT_TRUE (std::isinf (analysis->HarmonicDipRatio (45, NoteBit (70))));
    SetHarmonicRow (*analysis, 70, 90.0f);
    // Note 45 is in the mask too and has its own harmonic exactly on bin 100, yet the dip still
    // counts: a note cannot explain its own dips.
    EXPECT_FLOAT_EQ (analysis->HarmonicDipRatio (45, NoteBit (70) | NoteBit (45)), 5.0f);
}

TEST (HarmonicEvidence, AccumulatesRegionLevelsOfUnmaskedHarmonics)
{
    auto analysis = EmptyRecord();
    SetPeaks (*analysis, { 20, 40, 60, 80 });
    SetHarmonicRow (*analysis, 40, 20.0f);
    SetHarmonicRow (*analysis, 52, 40.0f);
    for (int32_t k = 1; k <= 11; ++k)
    {
        analysis->regionLevel[40][k] = 1.0f;
        analysis->regionLevel[52][k] = 2.0f;
    }
    analysis->regionLevel[40][1] = 5.0f;
    analysis->masked[60] = 1.0f;

    float perPeak[200] = {};
    // Where both notes reach a region the larger level is kept, not the sum: region 1 gets 1 from
    // harmonic 2 of note 40 and 2 from harmonic 1 of note 52, and ends at 2.
    analysis->AccumulateNotes (perPeak, NoteBit (40) | NoteBit (52));
    // Regions 0..3 hold bins 20, 40, 60 and 80 up; region 2 is masked; region 3 also takes every higher harmonic.
    EXPECT_EQ (perPeak[0], 5.0f);
    EXPECT_EQ (perPeak[1], 2.0f);
    EXPECT_EQ (perPeak[2], 0.0f);
    EXPECT_EQ (perPeak[3], 2.0f);

    float untouched[200] = {};
    // The mask still holds notes 40 and 52, which wrote levels above, so the zeros show that a
    // mask of seven notes is turned away as a whole.
    NoteMask seven = 0;
    for (const int32_t note : { 40, 42, 44, 46, 48, 50, 52 })
        seven |= NoteBit (note);
    analysis->AccumulateNotes (untouched, seven);
    EXPECT_TRUE (std::all_of (std::begin (untouched), std::end (untouched), [] (float v) { return v == 0.0f; }));
}

TEST (HarmonicEvidence, AddedNoteGainIsTheGrowthOverTheLowerNote)
{
    auto analysis = EmptyRecord();
    SetPeaks (*analysis, { 20, 30, 40 });
    analysis->harmonicBin[40][1] = 20;
    analysis->regionLevel[40][1] = 2.0f;
    analysis->harmonicBin[52][1] = 30;
    analysis->harmonicBin[52][2] = 40;
    analysis->regionLevel[52][1] = 1.0f;
    analysis->regionLevel[52][2] = 0.5f;
    // The lower note is 52 - 12 = 40. Alone it fills one region with 2; note 52 adds 1 and 0.5 in
    // two others, so the total grows from 2 to 3.5 and the gain is 0.75.
    EXPECT_FLOAT_EQ (analysis->AddedNoteGain (52, 12), (3.5f - 2.0f) / 2.0f);
    // Note 21 has no harmonic bins.
    EXPECT_EQ (analysis->AddedNoteGain (40, 19), 1.0f);
}

TEST (HarmonicEvidence, ConfirmNoteStopsOnceTwoHarmonicsRiseClearly)
{
    // Harmonics 1 and 2 at 2 over an envelope of 1, the rest flat: over all eleven only 2 of 11 rise, but the
    // scan stops after harmonic 2 with up 2, flat 0.
    auto analysis = EmptyRecord();
    SetCleanNote (*analysis, 45, 20.0f, 1.0f, 0.2f);
    std::fill (std::begin (analysis->envelope), std::end (analysis->envelope), 1.0f);
    analysis->clippedLevel[45][1] = 2.0f;
    analysis->clippedLevel[45][2] = 2.0f;
    EXPECT_TRUE (analysis->ConfirmNote (45));

    // With harmonic 2 back on the envelope the early stop is never reached, and one rising
    // harmonic out of eleven is too few.
    analysis->clippedLevel[45][2] = 1.0f;
    EXPECT_FALSE (analysis->ConfirmNote (45));
}

TEST (HarmonicEvidence, ConfirmNoteRejectsEvenHeavyAndOctaveDominatedNotes)
{
    // Notes 57 and 64 are the octave and the twelfth of 45. Their rows must be set because the
    // last check adds up the magnitudes on their bins.
    const auto clean = [] {
        auto analysis = EmptyRecord();
        SetCleanNote (*analysis, 45, 20.0f, 3.0f, 1.0f);
        SetHarmonicRow (*analysis, 57, 40.0f);
        SetHarmonicRow (*analysis, 64, 60.0f);
        return analysis;
    };
    EXPECT_TRUE (clean()->ConfirmNote (45));

    // Harmonic 2 in the sharpened spectrum above twice harmonics 1, 5 and 7 together.
    auto evenHeavy = clean();
    // Harmonics 1, 5 and 7 are at 3 each, so the limit is 2 · 9 = 18 and 21 lies just beyond it.
    evenHeavy->sharpened[40] = 7.0f * 3.0f;
    EXPECT_FALSE (evenHeavy->ConfirmNote (45));

    // The octave and the twelfth above ring on where the note has no harmonics (bins 240 to 320): the note's own
    // harmonics carry less than 0.9 of theirs.
    auto octave = clean();
    for (const int32_t bin : { 240, 280, 300, 320 })
        octave->magnitude[bin] = 30.0f;
    // The note's own sum is 11 · 3 = 33, against 15 + 90 from the octave and 6 + 30 from the
    // twelfth: 33 / 141 is about 0.23.
    EXPECT_FALSE (octave->ConfirmNote (45));
}

TEST (HarmonicEvidence, HarmonicShapeReadsBinsOutsideTheSpectrumAsZero)
{
    struct Case
    {
        const char* name;
        int32_t bin;
        std::vector<std::pair<int32_t, float>> values;
        bool supported;
    };
    const std::vector<Case> cases {
        // S0 >= S1 and S1 >= S2 with S2 beyond the top.
        { "1022 falling to the edge", 1022, { { 1021, 1.0f }, { 1022, 2.0f }, { 1023, 0.0f } }, true },
        { "1022 rising to the edge", 1022, { { 1021, 1.0f }, { 1022, 2.0f }, { 1023, 3.0f } }, false },
        { "1023 at the top", 1023, { { 1022, 1.0f }, { 1023, 2.0f } }, true },
        // S-1 >= S0 but S-2 (before bin 0) is 0, below S-1, and S0 < S1.
        { "1 under a higher bin 0", 1, { { 0, 2.0f }, { 1, 2.0f }, { 2, 3.0f } }, false },
        { "1 falling from bin 0 onwards", 1, { { 0, 2.0f }, { 1, 2.0f }, { 2, 1.0f }, { 3, 1.0f } }, true },
        { "inside, peak", 500, { { 499, 1.0f }, { 500, 2.0f }, { 501, 1.0f }, { 502, 0.5f } }, true },
        { "inside, on a rising flank", 500, { { 499, 1.0f }, { 500, 2.0f }, { 501, 3.0f } }, false },
    };
    for (const auto& c : cases)
    {
        auto analysis = EmptyRecord();
        for (const auto& [bin, value] : c.values)
            analysis->sharpened[bin] = value;
        EXPECT_EQ (analysis->HasHarmonicShape (c.bin), c.supported) << c.name;
        // Masking overrides the shape, so each case is asked again with its bin masked, including
        // those that passed.
        analysis->masked[c.bin] = 1.0f;
        EXPECT_FALSE (analysis->HasHarmonicShape (c.bin)) << c.name;
    }
}

TEST (SalienceAnalysis, ComparesCandidatesByGreaterStrength)
{
    const SalienceAnalysis::NoteStrength strong { 40, 2.0f }, weak { 52, 1.0f }, equal { 45, 2.0f };
    EXPECT_TRUE (SalienceAnalysis::CompareCandidatesByStrength (strong, weak));
    EXPECT_FALSE (SalienceAnalysis::CompareCandidatesByStrength (weak, strong));
    // Equal strengths must compare false in both directions, as a strict ordering for the standard
    // sorts requires.
    EXPECT_FALSE (SalienceAnalysis::CompareCandidatesByStrength (strong, equal));
    EXPECT_FALSE (SalienceAnalysis::CompareCandidatesByStrength (equal, strong));
}

TEST (TemporalTracking, RisingAtReadsFourColumnsEndingLagHopsAgo)
{
    // With head 0 and lag 13 the rise is read from columns 7, 6, 5 and 4 (newest to oldest).
    TemporalTracking tracking;
    constexpr int32_t kKey = 50;
    for (int32_t column = 0; column < 20; ++column)
    {
        // Rows start at key 28, hence the offset. The flat background of 1 makes any window that
        // leaves the ramp stop rising.
        tracking.levelSums.rows[kKey - 28][column] = 1.0f;
        tracking.rootSums.rows[kKey - 28][column] = 1.0f;
    }
    const float rising[] = { 1.0f, 1.05f, 1.1f, 1.2f };
    for (int32_t t = 0; t < 4; ++t)
    {
        tracking.levelSums.rows[kKey - 28][4 + t] = rising[t];
        tracking.rootSums.rows[kKey - 28][4 + t] = rising[t];
    }
    ASSERT_EQ (tracking.levelSums.head, 0);
    EXPECT_TRUE (tracking.RisingAt (kKey, 13));
    // One hop less reads columns 8 to 5, whose newest value is back at 1; one hop more reads
    // columns 6 to 3, whose two oldest values are both 1.
    EXPECT_FALSE (tracking.RisingAt (kKey, 12));
    EXPECT_FALSE (tracking.RisingAt (kKey, 14));

    // The level sums must rise as well.
    tracking.levelSums.rows[kKey - 28][6] = 1.05f;
    EXPECT_FALSE (tracking.RisingAt (kKey, 13));
}

TEST (KeyHistory, PushesIntoTheNextColumn)
{
    KeyHistory history;
    float column[64];
    for (int32_t hop = 1; hop <= 21; ++hop)
    {
        std::fill (std::begin (column), std::end (column), static_cast<float> (hop));
        history.Push (column);
    }
    // The head moves before the column is written, and 20 columns are kept: push 21 lands in
    // column 21 - 20 = 1 over the values of push 1. The oldest age, 19, therefore reads push 2.
    EXPECT_EQ (history.head, 1);
    EXPECT_EQ (history.At (28, 0), 21.0f);
    EXPECT_EQ (history.At (91, 1), 20.0f);
    EXPECT_EQ (history.At (60, 19), 2.0f);
}
