#pragma once

#include <cstdint>

namespace brass
{
    // The cimbasso's spectral envelopes: a row per fingered note from 28 (33 rows), three dynamics blocks per row
    // (breath 0.2, 0.6 and 0.88), each with the soft-attack, hard-attack and sustain gains of bands 1 to 16 and the
    // overall gain (signed, in half decibels), the duration of the passage to sustain (unsigned, milliseconds) and the
    // attack's pitch bend for a soft and a hard attack (signed, cents).
    inline constexpr int cimbassoSpectrumRows = 33;
    inline constexpr int cimbassoSpectrumRowBytes = 162;
    inline constexpr int cimbassoSpectrumBlockBytes = 54;
    using CimbassoSpectrumRow = uint8_t[cimbassoSpectrumRowBytes];
    extern const uint8_t CimbassoSpectrumTable[cimbassoSpectrumRows][cimbassoSpectrumRowBytes];
}
