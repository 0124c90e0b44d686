/*
 * Computes a table of spectral envelopes and turns it into C++ source text and a manifest line
 * with its SHA-256. Generate fills 33 rows, one per semitone from note 28, with three 54-byte
 * blocks for three breath values, then puts two measured blocks over the computed ones. The ripple
 * comes from a fixed seed, so its values depend on the order of draws: a change to the loops or
 * band counts alters later blocks too.
 */
#include "tools/brass_tables/CimbassoSpectrumModel.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cimbassoSpectrum
{
    namespace
    {
        constexpr int bands = 16;
        constexpr double multiples[bands] { 1, 2, 3, 4, 5, 6, 7, 8, 10, 13, 17, 23, 32, 45, 63, 85 };
        constexpr double breaths[3] { 0.2, 0.6, 0.88 };

        // The two blocks measured on an instrument, kept as they are.
        constexpr int8_t measuredLow[54] { -42, 12,  15, 1,  3,   -13, 18, -1, 8,   1,  5,   9,  11, 3,  4,  5,   0,  -42,
                                           22,  3,   9,  -16, 9,  8,   -22, -3, 25, -6, 16,  11, 4,  2,  3,  -11, -1, 15,
                                           32,  -8,  -2, -13, -4, 3,   3,   -5, -19, -8, -16, 16, 27, 26, -12, 0,  12, 12 };
        constexpr int8_t measuredMiddle[54] { -12, -37, 5,   3,  -29, 40, -16, 32,  -4, 11, 9,   3,   -7,  -8,
                                              -8,  -3,  28,  -26, -30, 5,  -7,  -18, 15, -13, 11,  19,  17,  1,
                                              9,   6,   -12, -17, -6,  29, 29,  -2,  -3, 12,  -5,  -2,  0,   2,
                                              -9,  5,   -16, -28, -17, 3,  19,  6,   -6, 0,   -44, -48 };
        // Held apart because 160 does not fit in int8_t; byte 51 of both arrays is 0 and Generate
        // fills it in.
        constexpr int measuredLowDuration = 160, measuredMiddleDuration = 98;

        // The first band that is 0 for a note above the measured range: 16 from note 45, 15 from 50, 14 from 56.
        int BandsMeasured (int note) { return note >= 56 ? 13 : note >= 50 ? 14 : note >= 45 ? 15 : 16; }

        double Smoothstep (double x)
        {
            x = std::clamp (x, 0.0, 1.0);
            return (3.0 - 2.0 * x) * x * x;
        }

        // A fixed generator of the ripple, in [-1, 1).
        struct Ripple
        {
            uint32_t state = 20240607u;
            double Next()
            {
                state = state * 1664525u + 1013904223u;
                return (double) (state >> 8) / 8388608.0 - 1.0;
            }
        };

        // Half-decibel steps, limited to -21 to 21.5 dB and stored as a signed byte: -6 dB becomes
        // -12, which reads as 244 in uint8_t.
        uint8_t HalfDb (double db) { return (uint8_t) (int8_t) std::clamp ((int) std::lround (2.0 * db), -42, 43); }
    }

    Table Generate()
    {
        Table table {};
        Ripple ripple;
        for (int row = 0; row < 33; ++row)
        {
            const int note = 28 + row;
            const double f = 440.0 * std::exp2 ((note - 69) / 12.0);
            const double t = row / 32.0;
            // Falls from 1350 Hz in the first row to 700 Hz in the last, with about 972 Hz at row
            // 16.
            const double cutoff = 1350.0 * std::exp2 (-t * std::log2 (1350.0 / 700.0));
            // Bands from this index on keep the 0 the table was initialised with.
            const int measured = BandsMeasured (note);
            for (int block = 0; block < 3; ++block)
            {
                const double beta = breaths[block];
                double shape[bands] {};
                double mean = 0.0;
                for (int i = 0; i < measured; ++i)
                {
                    const double x = multiples[i] * f / cutoff;
                    // Up to the cutoff the level rises 6 dB per octave; above it, it falls by
                    // 10.4, 7.2 or about 5 dB per octave, less steeply the stronger the breath.
                    const double rise = 20.0 * std::log10 (std::min (x, 1.0));
                    const double fall = x > 1.0 ? -(12.0 - 8.0 * beta) * std::log2 (x) : 0.0;
                    shape[i] = rise + fall;
                    mean += shape[i] / measured;
                }
                uint8_t* out = table[(size_t) row].data() + 54 * block;
                for (int i = 0; i < measured; ++i)
                {
                    // Taking off the mean centres the block on 0 dB before the ripple. One draw
                    // serves all three groups of a band, so they share its ripple.
                    const double level = shape[i] - mean + 1.5 * ripple.Next();
                    // 0 up to 700 Hz and 1 from 1300 Hz, where the first group loses 4 dB and the
                    // second gains 7.
                    const double high = Smoothstep ((multiples[i] * f - 700.0) / 600.0);
                    out[i] = HalfDb (level - 4.0 * high);
                    out[17 + i] = HalfDb (level + 7.0 * high);
                    out[34 + i] = HalfDb (0.6 * level);
                }
                out[16] = HalfDb (-6.0 + 4.0 * beta);
                out[33] = HalfDb (-2.0 + 3.0 * beta);
                out[50] = HalfDb (0.0);
                // Unsigned, unlike its neighbours, since it may reach 240: the last row gives 93,
                // the first row's third block 218.
                out[51] = (uint8_t) std::clamp ((int) std::lround (240.0 - 147.0 * t - 25.0 * beta * (1.0 - t)), 93, 240);
                const double soft = -(20.0 + 22.0 * beta + 15.0 * (1.0 - t));
                // The first block of these two rows takes the same 12 that ends measuredLow;
                // elsewhere the limits keep both bytes negative.
                if (block == 0 && row < 2)
                    out[52] = out[53] = (uint8_t) (int8_t) 12;
                else
                {
                    out[52] = (uint8_t) (int8_t) std::clamp ((int) std::lround (soft), -75, -1);
                    out[53] = (uint8_t) (int8_t) std::clamp ((int) std::lround (soft - 4.0 - 8.0 * beta), -75, -1);
                }
            }
        }
        // Copied in after the loop, so the draws for the other blocks stay the same. Offset 108 is
        // the third block, for breath 0.88.
        std::copy (std::begin (measuredLow), std::end (measuredLow), (int8_t*) table[0].data());
        table[0][51] = (uint8_t) measuredLowDuration;
        std::copy (std::begin (measuredMiddle), std::end (measuredMiddle), (int8_t*) table[16].data() + 108);
        table[16][108 + 51] = (uint8_t) measuredMiddleDuration;
        return table;
    }

    std::string Source (const Table& table)
    {
        std::string s = "// Written by tools/brass_tables (cimbasso-spectrum) from its spectral-envelope model; not to be "
                        "edited.\n#include \"instruments/brass/CimbassoSpectrumTable.h\"\n\nnamespace brass\n{\n"
                        "    const uint8_t CimbassoSpectrumTable[cimbassoSpectrumRows][cimbassoSpectrumRowBytes] = {\n";
        char number[8];
        for (const auto& row : table)
        {
            s += "        {";
            for (size_t i = 0; i < row.size(); ++i)
            {
                std::snprintf (number, sizeof number, "%u", (unsigned) row[i]);
                // The separator comes before the value, so a row has no trailing comma; a break
                // every 27 values puts a block on two lines.
                s += (i == 0 ? "" : i % 27 == 0 ? ",\n         " : ", ") + std::string (number);
            }
            s += "},\n";
        }
        s += "    };\n}\n";
        return s;
    }

    std::string Manifest (const Table& table)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Hashes the table's bytes in memory, not the source text, so a change of layout in Source
        // leaves the digest alone.
        EVP_Digest (table.data(), sizeof (Table), digest, &length, EVP_sha256(), nullptr);
        std::string hex;
        char byte[3];
        for (unsigned int i = 0; i < length; ++i)
        {
            std::snprintf (byte, sizeof byte, "%02x", digest[i]);
            hex += byte;
        }
        return "CimbassoSpectrumTable uint8_t " + std::to_string (sizeof (Table)) + " " + std::to_string (sizeof (Table))
               + " sha256 " + hex + "\n";
    }
}
