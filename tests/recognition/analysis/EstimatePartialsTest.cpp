/*
 * Checks which harmonics of the chosen notes EstimatePartials gives a spectral bin to, and what
 * level it reports for each. Record builds an analysis with single-bin peaks at known bins, a note
 * mask picks the notes, and Tables receives owned bins and levels by key and harmonic. The cases
 * vary which notes compete for a bin, how many notes there are and whether peaks are present.
 */
#include "trackers/recognition/analysis/EstimatePartials.h"

#include "tests/recognition/support/RecognitionFixtures.h"
#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace RecognitionFixtures;

namespace
{
    // Every cell starts at 7, so a row the call leaves alone can be told from one it sets to zero.
    // The second index is the harmonic number, 1 to 11; column 0 is expected to be zero in
    // computed rows.
    struct Tables
    {
        int32_t ownedBins[92][12];
        float partials[92][12];

        Tables()
        {
            for (auto& row : ownedBins)
                std::fill (std::begin (row), std::end (row), 7);
            for (auto& row : partials)
                std::fill (std::begin (row), std::end (row), 7.0f);
        }
    };

    // Single-bin peaks with their own regions on every harmonic of each (note, fundamental, levels).
    struct Tone
    {
        int32_t note;
        float fundamental;
        std::vector<float> levels;
    };

    // levels[0] belongs to harmonic 1. A tone needs a level for each harmonic that has a bin, as
    // at() throws past the end; a bin of 0 ends the row.
    std::unique_ptr<SalienceAnalysis> Record (const std::vector<Tone>& tones)
    {
        auto analysis = EmptyRecord();
        std::vector<int32_t> peaks;
        for (const auto& tone : tones)
        {
            SetHarmonicRow (*analysis, tone.note, tone.fundamental);
            for (int32_t k = 1; k <= 11 && analysis->harmonicBin[tone.note][k] != 0; ++k)
            {
                const int32_t bin = analysis->harmonicBin[tone.note][k];
                // Where two tones meet in a bin the louder level stays, whatever the order of the
                // tones.
                analysis->magnitude[bin] = std::max (analysis->magnitude[bin], tone.levels.at (static_cast<size_t> (k - 1)));
                peaks.push_back (bin);
            }
        }
        std::sort (peaks.begin(), peaks.end());
        // unique drops only adjacent repeats, hence the sort: with fundamentals 20 and 40, bin 40
        // is pushed twice.
        peaks.erase (std::unique (peaks.begin(), peaks.end()), peaks.end());
        SetPeaks (*analysis, peaks);
        return analysis;
    }
}

TEST (EstimatePartials, AnEmptyMaskClearsTheTrackedRowsOnly)
{
    const auto analysis = Record ({ { 45, 20.0f, std::vector<float> (11, 1.0f) } });
    Tables tables;
    EstimatePartials (*analysis, 0, tables.ownedBins, tables.partials);
    // Rows 0 to 27 keep their 7s; rows 28 to 91 are cleared although the mask names no note.
    for (int32_t key = 0; key < 92; ++key)
    {
        for (int32_t h = 0; h < 12; ++h)
        {
            EXPECT_EQ (tables.ownedBins[key][h], key < 28 ? 7 : 0);
            EXPECT_EQ (tables.partials[key][h], key < 28 ? 7.0f : 0.0f);
        }
    }
}

TEST (EstimatePartials, OddHarmonicsOwnTheirRegionsAndEvenOnesAreInterpolated)
{
    // Odd harmonics at 4, 1, 1, 1, 1 and 10 (the 11th); the even ones at 10 are never owned by a lone note.
    const std::vector<float> levels { 4.0f, 10.0f, 1.0f, 10.0f, 1.0f, 10.0f, 1.0f, 10.0f, 1.0f, 10.0f, 10.0f };
    const auto analysis = Record ({ { 45, 20.0f, levels } });
    Tables tables;
    EstimatePartials (*analysis, NoteBit (45), tables.ownedBins, tables.partials);

    for (int32_t h = 1; h <= 11; ++h)
        EXPECT_EQ (tables.ownedBins[45][h], h % 2 == 1 ? 20 * h : 0) << h;
    EXPECT_EQ (tables.ownedBins[45][0], 0);

    // Harmonic 2: the highest line from harmonic 1 (4) to a later owned harmonic: to 9 (1) gives 4 - 3/8.
    EXPECT_FLOAT_EQ (tables.partials[45][2], 4.0f - 3.0f / 8.0f);
    // Harmonic 10: the highest line to the 0.01 anchor at harmonic 11, from harmonic 9 (1): 1 - 0.99/2.
    EXPECT_FLOAT_EQ (tables.partials[45][10], 1.0f - 0.99f / 2.0f);
    EXPECT_FLOAT_EQ (tables.partials[45][1], 4.0f);
    EXPECT_FLOAT_EQ (tables.partials[45][3], 1.0f);
    // An owned eleventh harmonic reports its measured 10, yet the lines for the even ones end at
    // the 0.01 anchor. Drawn to 10, the line from harmonic 1 would put harmonic 2 at 4.6; drawn to
    // the anchor it gives 3.601, just under the 3.625 by way of harmonic 9.
    EXPECT_FLOAT_EQ (tables.partials[45][11], 10.0f);
    EXPECT_EQ (tables.partials[45][0], 0.0f);
}

TEST (EstimatePartials, AnUnownedEleventhHarmonicReadsAtMostTheAnchor)
{
    // Note 57's first harmonic (bin 220) takes the region of note 45's eleventh harmonic.
    const auto analysis = Record ({ { 45, 20.0f, std::vector<float> (11, 1.0f) },
                                    { 57, 220.0f, { 1.0f, 1.0f, 1.0f, 1.0f } } });
    Tables tables;
    EstimatePartials (*analysis, NoteBit (45) | NoteBit (57), tables.ownedBins, tables.partials);
    EXPECT_EQ (tables.ownedBins[45][11], 0);
    EXPECT_EQ (tables.ownedBins[57][1], 220);
    // Bin 220 holds a magnitude of 1, but once lost to note 57 it no longer counts for this
    // harmonic.
    EXPECT_FLOAT_EQ (tables.partials[45][11], 0.01f);
}

TEST (EstimatePartials, TheUpperOfTwoOctavesKeepsTheSharedRegions)
{
    const auto analysis = Record ({ { 40, 20.0f, std::vector<float> (11, 1.0f) },
                                    { 52, 40.0f, std::vector<float> (11, 1.0f) } });
    Tables tables;
    EstimatePartials (*analysis, NoteBit (40) | NoteBit (52), tables.ownedBins, tables.partials);
    // Bin 40 is note 40's second harmonic and note 52's first: claimed first by the higher note.
    EXPECT_EQ (tables.ownedBins[52][1], 40);
    EXPECT_EQ (tables.ownedBins[40][2], 0);
    // Bins 20 and 60 are not multiples of 40, so note 52 has no claim to them.
    EXPECT_EQ (tables.ownedBins[40][1], 20);
    EXPECT_EQ (tables.ownedBins[40][3], 60);
    EXPECT_EQ (tables.ownedBins[52][3], 120);
}

TEST (EstimatePartials, UsesTheSixHighestNotes)
{
    std::vector<Tone> tones;
    NoteMask mask = 0;
    // Notes 40, 44 and so on to 64, with fundamentals 13, 16 and so on to 31: seven in the mask,
    // so the lowest, 40, is left with zero rows.
    for (int32_t i = 0; i < 7; ++i)
    {
        const int32_t note = 40 + 4 * i;
        tones.push_back ({ note, 13.0f + 3.0f * static_cast<float> (i), std::vector<float> (11, 1.0f) });
        mask |= NoteBit (note);
    }
    const auto analysis = Record (tones);
    Tables tables;
    EstimatePartials (*analysis, mask, tables.ownedBins, tables.partials);
    for (int32_t h = 0; h < 12; ++h)
    {
        EXPECT_EQ (tables.ownedBins[40][h], 0);
        EXPECT_EQ (tables.partials[40][h], 0.0f);
    }
    // A higher note's harmonics lie above each lower note's fundamental here, so no first harmonic
    // is contested.
    for (int32_t note = 44; note <= 64; note += 4)
        EXPECT_EQ (tables.ownedBins[note][1], analysis->harmonicBin[note][1]) << note;
}

TEST (EstimatePartials, ANoteWithoutHarmonicBinsGetsZeroRows)
{
    const auto analysis = Record ({ { 45, 20.0f, std::vector<float> (11, 1.0f) } });
    Tables tables;
    EstimatePartials (*analysis, NoteBit (45) | NoteBit (80), tables.ownedBins, tables.partials);
    for (int32_t h = 0; h < 12; ++h)
    {
        EXPECT_EQ (tables.ownedBins[80][h], 0);
        EXPECT_EQ (tables.partials[80][h], 0.0f);
    }
    EXPECT_EQ (tables.ownedBins[45][1], 20);
}

TEST (EstimatePartials, OwnsNothingOnAHopWithoutPeaks)
{
    auto analysis = EmptyRecord();
    SetHarmonicRow (*analysis, 45, 20.0f);
    // Magnitudes are set without any peaks. The first harmonic is still owned and read; harmonics
    // 2 to 11 are not owned, the odd ones included.
    for (int32_t k = 1; k <= 11; ++k)
        analysis->magnitude[20 * k] = 2.0f;
    Tables tables;
    EstimatePartials (*analysis, NoteBit (45), tables.ownedBins, tables.partials);
    EXPECT_EQ (tables.ownedBins[45][1], 20);
    for (int32_t h = 2; h <= 11; ++h)
        EXPECT_EQ (tables.ownedBins[45][h], 0) << h;
    EXPECT_FLOAT_EQ (tables.partials[45][1], 2.0f);
}
