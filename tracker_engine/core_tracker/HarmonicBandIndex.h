#pragma once

#include <cstdint>
#include <vector>

// For every note of a range and each of its first 16 harmonics, the spectrum bin with the largest magnitude within
// ±3.5 % of the harmonic. Build merges equal bands and covers each distinct band with segment-tree nodes once;
// FindPeaks then fills the tree from a magnitude spectrum and answers every (note, harmonic) pair with a few nodes per
// band.
class HarmonicBandIndex
{
public:
    static constexpr int32_t kHarmonics = 16;

    struct Band
    {
        // The band's entries [first, end) in coverNodes.
        int32_t first = 0;
        int32_t end = 0;
    };

    // Indexes notes lowest..highest over a spectrum of binCount bins of binWidth Hz. A pair whose band would leave
    // bins 2..binCount - 3 empty gets none.
    void Build (int32_t lowest, int32_t highest, int32_t binCount, double binWidth);

    // Fills the tree from binCount magnitudes, then bandPeak and pairPeak: equal magnitudes resolve to the lowest
    // bin. Allocates nothing.
    void FindPeaks (const float* magnitudes) noexcept;

    // Pair index of a note and a harmonic 1..16.
    int32_t Pair (int32_t note, int32_t harmonic) const noexcept { return (note - lowestNote) * kHarmonics + harmonic - 1; }

    std::vector<Band> bands;
    std::vector<int32_t> coverNodes;
    // Per pair: its band's number + 1, or 0 for none.
    std::vector<int32_t> bandOfPair;
    // Per band number (entry 0 stands for pairs without a band): the peak bin, -1 for none.
    std::vector<int32_t> bandPeak;
    std::vector<int32_t> pairPeak;
    // Leaves at leaves..2·leaves - 1; node n has children 2n and 2n + 1. Each leaf holds an order-preserving key of
    // its bin's magnitude in the high 32 bits and the complement of the bin in the low 32.
    std::vector<uint64_t> tree;
    int32_t leaves = 1;
    // One past the highest band end.
    int32_t coveredBins = 0;
    int32_t lowestNote = 0;
    int32_t highestNote = 0;
    int32_t binCount = 0;
    double binWidth = 0.0;
    bool filled = false;

private:
    void AddBand (int32_t start, int32_t end);
};
