/*
 * Finds the strongest spectrum bin near each harmonic of each note in a range. Build lays out the
 * frequency bands, merges identical ones and stores each as a short list of nodes in a maximum
 * tree. FindPeaks refills that tree from one spectrum and reads each band's peak from its nodes,
 * so wide, overlapping bands need no bin-by-bin scan. Build must run first, since it sizes the
 * storage FindPeaks writes into.
 */
#include "tracker_engine/core_tracker/HarmonicBandIndex.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
    struct PairBand
    {
        // Both ends are inclusive.
        int32_t start;
        int32_t end;
        int32_t pair;
    };

    // Orders floats as their values do, -0 and +0 alike: non-negative ones get the sign bit set, negative ones
    // count down from it by their magnitude.
    uint32_t OrderedKey (float value) noexcept
    {
        const auto bits = std::bit_cast<uint32_t> (value);
        return (bits & 0x80000000u) != 0 ? 0x80000000u - (bits & 0x7FFFFFFFu) : bits | 0x80000000u;
    }
}

void HarmonicBandIndex::Build (int32_t lowest, int32_t highest, int32_t bins, double width)
{
    lowestNote = lowest;
    highestNote = highest;
    binCount = bins;
    binWidth = width;
    bands.clear();
    coverNodes.clear();
    const auto pairs = static_cast<size_t> (std::max (0, highest - lowest + 1) * kHarmonics);
    pairPeak.assign (pairs, -1);
    // Index 0 stands for no band: its bandPeak entry stays -1, which is what pairs beyond the
    // spectrum report.
    bandOfPair.assign (pairs, 0);
    coveredBins = 0;

    std::vector<PairBand> found;
    found.reserve (pairs);
    for (int32_t n = lowest; n <= highest; ++n)
    {
        const double f0 = 440.0 * std::pow (2.0, (n - 69) / 12.0);
        for (int32_t h = 1; h <= kHarmonics; ++h)
        {
            const double x = h * f0 / width;
            // The band reaches 3.5 % to either side, at least one bin. For 440 Hz at 10 Hz per
            // bin, x is 44, half is 2 and the band covers bins 42 to 46.
            const auto half = std::max (1, static_cast<int32_t> (std::ceil (0.035 * x)));
            const auto centre = static_cast<int32_t> (std::round (x));
            int32_t start = centre - half;
            if (start < 3)
                start = 2;
            const int32_t end = std::min (centre + half, bins - 3);
            if (start <= end)
            {
                found.push_back ({ start, end, Pair (n, h) });
                coveredBins = std::max (coveredBins, end + 1);
            }
        }
    }

    leaves = static_cast<int32_t> (std::bit_ceil (static_cast<uint32_t> (std::max (coveredBins, 1))));
    tree.assign (2 * static_cast<size_t> (leaves), 0);

    // Puts equal bands side by side, so comparing with the predecessor is enough to store each
    // once.
    std::sort (found.begin(), found.end(), [] (const PairBand& a, const PairBand& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    for (size_t i = 0; i < found.size(); ++i)
    {
        if (i == 0 || found[i].start != found[i - 1].start || found[i].end != found[i - 1].end)
            AddBand (found[i].start, found[i].end);
        // Taken after AddBand, the size is the band's index counted from 1.
        bandOfPair[static_cast<size_t> (found[i].pair)] = static_cast<int32_t> (bands.size());
    }
    bandPeak.assign (bands.size() + 1, -1);
    filled = false;
}

void HarmonicBandIndex::AddBand (int32_t start, int32_t end)
{
    const auto first = static_cast<int32_t> (coverNodes.size());
    int32_t l = start + leaves;
    int32_t r = end + leaves + 1;
    // Climbs from both ends, taking a node only where its parent would reach outside the band.
    // With 8 leaves, bins 2 to 5 become nodes 5 and 6.
    while (l < r)
    {
        if ((l & 1) != 0)
            coverNodes.push_back (l++);
        if ((r & 1) != 0)
            coverNodes.push_back (--r);
        l /= 2;
        r /= 2;
    }
    bands.push_back ({ first, static_cast<int32_t> (coverNodes.size()) });
}

void HarmonicBandIndex::FindPeaks (const float* magnitudes) noexcept
{
    const auto leafCount = static_cast<size_t> (leaves);
    const auto used = std::min (static_cast<size_t> (std::max (coveredBins, 0)), static_cast<size_t> (std::max (binCount, 0)));
    for (size_t b = 0; b < leafCount; ++b)
    {
        // Bins past the spectrum hold the smallest key, so they never win against a real bin.
        const uint64_t key = b < used ? static_cast<uint64_t> (OrderedKey (magnitudes[b])) << 32 : 0;
        // The inverted bin in the low half makes the lower bin win between equal magnitudes.
        tree[leafCount + b] = key | static_cast<uint32_t> (~static_cast<uint32_t> (b));
    }
    // Runs downwards so both children are final before their parent.
    for (size_t n = leafCount - 1; n >= 1; --n)
        tree[n] = std::max (tree[2 * n], tree[2 * n + 1]);

    for (size_t k = 0; k < bands.size(); ++k)
    {
        uint64_t best = 0;
        for (int32_t i = bands[k].first; i < bands[k].end; ++i)
            best = std::max (best, tree[static_cast<size_t> (coverNodes[static_cast<size_t> (i)])]);
        // Inverting the low half again recovers the bin.
        bandPeak[k + 1] = static_cast<int32_t> (~static_cast<uint32_t> (best));
    }
    for (size_t p = 0; p < pairPeak.size(); ++p)
        pairPeak[p] = bandPeak[static_cast<size_t> (bandOfPair[p])];
    filled = true;
}
