#pragma once

#include <array>
#include <cstdint>
#include <string>

// The cimbasso's spectral body table, built from a brass spectral-envelope model, and its source file and manifest.
//
// For fingered note n (row n - 28, note frequency f) and dynamics block j (breath β = 0.2, 0.6, 0.88), band i sits on
// harmonic F_i·f. Its sustain level in dB is the bell's radiation, rising 6 dB an octave up to a cut-off that falls
// with the note (1350 Hz at note 28 down to 700 Hz at note 60), then falling by 12 - 8·β dB an octave above it (the
// brassiness tilt, flatter the harder the player blows), less its mean over the bands the note uses, plus a small
// ripple from a fixed generator standing for the measurement; the sustain spectrum is 0.6 of that shape (flatter than
// both attacks). A soft attack is the shape less 4 dB above about 1 kHz, a hard attack the shape plus 7 dB there.
// The overall gains are -6 + 4·β dB (soft), -2 + 3·β dB (hard) and 0 (sustain). Durations fall from 240 ms at the
// bottom to 93 ms at the top, shorter when loud; attack bends start flat by 20 to 75 cents, more for hard attacks,
// loud notes and low notes, except the soft dynamics of rows 0 and 1, which start 12 cents sharp. Bands above the
// measured range are 0: band 16 from note 45, 15 from 50, 14 from 56. Every value is clamped to -42..43 half
// decibels, and the two measured blocks (row 0 block 0, row 16 block 2) are kept as measured. The same bytes come out
// on every run.
namespace cimbassoSpectrum
{
    using Table = std::array<std::array<uint8_t, 162>, 33>;

    Table Generate();
    // The constant-array source of the table.
    std::string Source (const Table& table);
    // Its size and SHA-256, one line.
    std::string Manifest (const Table& table);
}
