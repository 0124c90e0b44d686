#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The note templates of the tracker library's onset analysis, from the project's plucked-string model: per MIDI note
// 38..86, plucks over a spread of picking and pickup positions; the mean harmonic amplitudes 1..8 of the plucks whose
// first harmonic dominates, then of those whose second dominates, each half scaled to unit length.
namespace OnsetTemplateGenerator
{
    constexpr uint32_t kSeed = 20261216;
    constexpr int32_t kFirstNote = 38;
    constexpr int32_t kNotes = 49;

    using Row = std::array<float, 16>;

    // Row i belongs to MIDI note 38 + i.
    std::vector<Row> Generate (uint32_t seed);

    // The rows as the C++ source of the library's table, with rows kept verbatim where given (MIDI note, row).
    std::string FormatTable (const std::vector<Row>& rows, uint32_t seed);
}
