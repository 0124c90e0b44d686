#pragma once

#include "instruments/bow/BowMath.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// A ring of samples with, optionally, the sum of every 32 consecutive samples, so that a long stretch of the ring
// can be integrated in a few additions.
struct BowDelayLine
{
    static constexpr std::size_t blockLength = 32;

    std::vector<double> samples;
    std::vector<double> blockSums; // empty for a line that keeps no sums
    uint64_t writeIndex = 0;

    // Zero-filled, with one sum per started block when the line keeps sums.
    void Size (std::size_t length, bool keepsSums);
    // Zeroes the samples, the sums and the write index, keeping the sizes.
    void Clear();

    // Stores a sample at the write index and advances it.
    void Write (double sample)
    {
        const auto w = static_cast<std::size_t> (writeIndex);
        if (! blockSums.empty())
            blockSums[w / blockLength] += sample - samples[w];
        samples[w] = sample;
        writeIndex = w + 1 == samples.size() ? 0 : w + 1;
    }
    // Adds to the sample at an index, keeping its block's sum.
    void Add (std::size_t index, double amount)
    {
        samples[index] += amount;
        if (! blockSums.empty())
            blockSums[index / blockLength] += amount;
    }

    // The two samples around a fractional delay d (the sample of delay k ≥ 1 is samples[(w - k) mod N], and
    // samples[w] the oldest): the newer at index1 with weight 1 - fraction, the older at index2.
    struct Taps
    {
        std::size_t index1;
        std::size_t index2;
        double fraction;
    };
    Taps TapsAt (double delay) const
    {
        const auto floor = FloorPartsOf (delay);
        const auto k = static_cast<std::size_t> (floor.index);
        const auto w = static_cast<std::size_t> (writeIndex);
        const std::size_t n = samples.size();
        const std::size_t index1 = w >= k ? w - k : w + n - k;
        return { index1, index1 == 0 ? n - 1 : index1 - 1, delay - floor.whole };
    }
    double Read (double delay) const { return Read (TapsAt (delay)); }
    double Read (const Taps& taps) const { return samples[taps.index1] + taps.fraction * (samples[taps.index2] - samples[taps.index1]); }

    bool operator== (const BowDelayLine&) const = default;
};

// The integral of a line over the delays (a, b], a ≤ b, each sample held over the sample interval before its delay:
// for a velocity wave, the displacement it carries between the two delays over the sample period. The line must
// keep sums; long stretches are summed a block at a time.
double RailRangeSum (const BowDelayLine& line, double a, double b);

// One polarisation of a string: the two rings of the section between bridge and bow, then the two rails of the
// section beyond the bow, and the state of the filters that terminate it.
struct BowLineSet
{
    BowDelayLine plainRing1;
    BowDelayLine plainRing2;
    BowDelayLine railA; // from the bow towards the far end; holds a whole loop
    BowDelayLine railB; // back from the far end

    // Loss, all-pass and second loss states of the full-loop reading, then of the half-loop reading.
    std::array<double, 6> filterStates {};
    double samplesPerMetre = 0.0;
    double endDisplacement = 0.0; // the waves integrated at the far end

    // Sizes the lines for a loop of n samples at the open note and m at the lowest reachable note.
    void Size (std::size_t n, std::size_t m, bool keepsSums);
    // Silences the lines and the filters, keeping the sizes and samplesPerMetre.
    void Clear();

    bool operator== (const BowLineSet&) const = default;
};

// The mean-square wave of a polarisation: the plain rings over the bridge delay a, weighted by the bridge side's
// share c of the string, and the rails over the loop b: rail A over the whole loop, blended by d towards both rails
// over half of it.
double WindowedStringEnergy (const BowLineSet& lines, double a, double b, double c, double d);
