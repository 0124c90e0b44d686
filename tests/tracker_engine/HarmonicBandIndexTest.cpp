/*
 * Builds a HarmonicBandIndex for chosen notes, bin counts and bin widths, then checks its bands,
 * tree and peak search. A lookup runs from a note and harmonic through bandOfPair to a band, from
 * the band to its cover nodes, and from those down to a range of spectrum bins. The helpers walk
 * that path independently, so the tests compare plain bin ranges rather than tree internals. Build
 * has to come first, because it sizes the tables that FindPeaks fills.
 */
#include "tracker_engine/core_tracker/HarmonicBandIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace
{
    // The bins a band's cover nodes span, checked to be one contiguous range without overlaps.
    std::pair<int32_t, int32_t> CoveredRange (const HarmonicBandIndex& index, int32_t band)
    {
        std::vector<std::pair<int32_t, int32_t>> ranges;
        const auto& b = index.bands[static_cast<size_t> (band)];
        for (int32_t i = b.first; i < b.end; ++i)
        {
            // The tree is stored as a heap: node n has children 2n and 2n + 1, and the leaves
            // start at index.leaves. Following the left child for lo and the right child for hi
            // ends at the first and last bin below the node. With 4 leaves, node 3 descends to 6
            // and 7, which are bins 2 and 3.
            int32_t lo = index.coverNodes[static_cast<size_t> (i)];
            int32_t hi = lo;
            while (lo < index.leaves)
            {
                lo = 2 * lo;
                hi = 2 * hi + 1;
            }
            ranges.emplace_back (lo - index.leaves, hi - index.leaves);
        }
        std::sort (ranges.begin(), ranges.end());
        for (size_t i = 1; i < ranges.size(); ++i)
            EXPECT_EQ (ranges[i].first, ranges[i - 1].second + 1);
        return { ranges.front().first, ranges.back().second };
    }

    std::pair<int32_t, int32_t> PairBand (const HarmonicBandIndex& index, int32_t note, int32_t harmonic)
    {
        // Band numbers are stored one higher than their position in bands, which keeps 0 free for
        // a pair that has no band.
        const int32_t number = index.bandOfPair[static_cast<size_t> (index.Pair (note, harmonic))];
        if (number == 0)
            return { -1, -1 };
        return CoveredRange (index, number - 1);
    }
}

TEST (HarmonicBandIndexTest, BandsAroundHarmonicsOverTheLongSpectrum)
{
    HarmonicBandIndex index;
    index.Build (40, 100, 4097, 44100.0 / 8192);

    // 82.41 Hz over bins of 5.383 Hz falls at bin 15.3, inside 14 to 16. Harmonic 16 of note 100
    // would be about 42.2 kHz, above half the sample rate, so that pair has no band.
    EXPECT_EQ (PairBand (index, 40, 1), std::make_pair (14, 16));
    EXPECT_EQ (PairBand (index, 88, 16), std::make_pair (3781, 4057));
    EXPECT_EQ (PairBand (index, 100, 16), std::make_pair (-1, -1));
    EXPECT_EQ (index.leaves, 4096);
    EXPECT_EQ (index.tree.size(), 8192u);
    EXPECT_EQ (index.pairPeak.size(), 61u * 16);
    // One entry more than there are bands, matching band numbers that run from 1 while 0 stands
    // for no band.
    EXPECT_EQ (index.bandPeak.size(), index.bands.size() + 1);
    EXPECT_TRUE (std::all_of (index.pairPeak.begin(), index.pairPeak.end(), [] (int32_t p) { return p == -1; }));
    EXPECT_FALSE (index.filled);

    // The second harmonic of 40 is the fundamental of 52: one band, one number, one set of nodes.
    const auto shared = index.bandOfPair[static_cast<size_t> (index.Pair (40, 2))];
    EXPECT_NE (shared, 0);
    EXPECT_EQ (index.bandOfPair[static_cast<size_t> (index.Pair (52, 1))], shared);
    EXPECT_EQ (index.bandOfPair[static_cast<size_t> (index.Pair (64, 1))],
               index.bandOfPair[static_cast<size_t> (index.Pair (52, 2))]);
    // Distinct bands only.
    std::vector<std::pair<int32_t, int32_t>> ranges;
    for (int32_t b = 0; b < static_cast<int32_t> (index.bands.size()); ++b)
        ranges.push_back (CoveredRange (index, b));
    std::sort (ranges.begin(), ranges.end());
    EXPECT_EQ (std::adjacent_find (ranges.begin(), ranges.end()), ranges.end());
}

TEST (HarmonicBandIndexTest, WithoutAnyBandTheTreeIsOneLeaf)
{
    HarmonicBandIndex index;
    // Four bins of 5 Hz reach 15 Hz, far below note 40 at 82.4 Hz, so no pair gets a band.
    // FindPeaks must still run on the one-leaf tree and leave the pairs at -1.
    index.Build (40, 41, 4, 5.0);
    EXPECT_TRUE (index.bands.empty());
    EXPECT_EQ (index.leaves, 1);
    EXPECT_EQ (index.tree.size(), 2u);
    const float magnitudes[4] { 1.0f, 2.0f, 3.0f, 4.0f };
    index.FindPeaks (magnitudes);
    EXPECT_TRUE (index.filled);
    EXPECT_TRUE (std::all_of (index.pairPeak.begin(), index.pairPeak.end(), [] (int32_t p) { return p == -1; }));
}

TEST (HarmonicBandIndexTest, TreePeaksEqualAScanWithTiesToTheLowestBin)
{
    struct Case
    {
        int32_t bins;
        double width;
    };
    // The long and the short spectrum at 48 kHz.
    for (const Case c : { Case { 4097, 48000.0 / 8192 }, Case { 2049, 48000.0 / 4096 } })
    {
        SCOPED_TRACE (c.bins);
        HarmonicBandIndex index;
        index.Build (40, 88, c.bins, c.width);
        // The fixed seed gives the same magnitudes on each run, so a failure can be repeated.
        std::mt19937 random (7);
        // Few distinct values, negative ones among them, so ties and the sign order are exercised.
        std::uniform_int_distribution<int> level (-3, 4);
        std::uniform_int_distribution<int> sign (0, 1);
        std::vector<float> magnitudes (static_cast<size_t> (c.bins));
        // The last round is all zeros of either sign: every band answers its lowest bin.
        for (int round = 0; round < 4; ++round)
        {
            for (auto& m : magnitudes)
            {
                m = round < 3 ? 0.5f * static_cast<float> (level (random)) : 0.0f;
                // -0 equals +0.
                if (m == 0.0f && sign (random) == 1)
                    m = -0.0f;
            }
            index.FindPeaks (magnitudes.data());
            for (int32_t note = 40; note <= 88; ++note)
                for (int32_t h = 1; h <= 16; ++h)
                {
                    const auto [start, end] = PairBand (index, note, h);
                    const int32_t found = index.pairPeak[static_cast<size_t> (index.Pair (note, h))];
                    if (start < 0)
                    {
                        ASSERT_EQ (found, -1);
                        continue;
                    }
                    // The strict comparison moves on only for a larger value, so the scan keeps
                    // the lowest bin of a tie and treats -0 and +0 as equal.
                    int32_t expected = start;
                    for (int32_t b = start + 1; b <= end; ++b)
                        if (magnitudes[static_cast<size_t> (b)] > magnitudes[static_cast<size_t> (expected)])
                            expected = b;
                    ASSERT_EQ (found, expected) << note << " h" << h;
                }
        }
    }
}
