#pragma once

#include <array>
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

    bool operator== (const BowDelayLine&) const = default;
};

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
