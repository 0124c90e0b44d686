#include "instruments/brass/CimbassoSpectrumTable.h"
#include "tools/brass_tables/CimbassoSpectrumModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
    std::string Read (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    int Signed (uint8_t b) { return (int) (int8_t) b; }
}

// The committed source and manifest are what the generator writes today, byte for byte, and the compiled table holds
// the same bytes.
TEST (CimbassoSpectrumTable, RegeneratesByteForByte)
{
    const auto table = cimbassoSpectrum::Generate();
    EXPECT_EQ (Read (QUORVANE_BRASS_FOLDER "/CimbassoSpectrumTable.cpp"), cimbassoSpectrum::Source (table));
    EXPECT_EQ (Read (QUORVANE_BRASS_FOLDER "/CimbassoSpectrumTable.manifest"), cimbassoSpectrum::Manifest (table));
    EXPECT_EQ (std::memcmp (table.data(), brass::CimbassoSpectrumTable, sizeof (brass::CimbassoSpectrumTable)), 0);
}

// The table keeps to the measured ranges: gains within -42..43 half decibels, durations 93 to 240 ms, bends -75 to
// +12 cents and flat except the soft dynamics of rows 0 and 1, bands above the measured range at 0, hard attacks
// brighter above 1 kHz than soft ones and sustain flatter than both, and the two measured blocks as measured.
TEST (CimbassoSpectrumTable, KeepsToTheMeasuredRanges)
{
    const auto& t = brass::CimbassoSpectrumTable;
    for (int row = 0; row < brass::cimbassoSpectrumRows; ++row)
        for (int block = 0; block < 3; ++block)
        {
            SCOPED_TRACE (testing::Message() << "row " << row << " block " << block);
            const uint8_t* b = t[row] + 54 * block;
            for (int k = 0; k < 51; ++k)
            {
                EXPECT_GE (Signed (b[k]), -42);
                EXPECT_LE (Signed (b[k]), 43);
            }
            EXPECT_GE (b[51], 93);
            EXPECT_LE (b[51], 240);
            for (int k : { 52, 53 })
            {
                if (block == 0 && row < 2)
                    EXPECT_EQ (Signed (b[k]), 12);
                else
                {
                    EXPECT_LT (Signed (b[k]), 0);
                    EXPECT_GE (Signed (b[k]), -75);
                }
            }
            const int note = 28 + row;
            const int firstZero = note >= 56 ? 13 : note >= 50 ? 14 : note >= 45 ? 15 : 16;
            for (int band = firstZero; band < 16; ++band)
                for (int spectrum = 0; spectrum < 3; ++spectrum)
                    EXPECT_EQ (b[17 * spectrum + band], 0) << band;

            if ((row == 0 && block == 0) || (row == 16 && block == 2))
                continue;
            // Above 1 kHz: hard over soft (unless the soft one is at the floor); the sustain's spread under the
            // attacks'.
            const double f = 440.0 * std::exp2 ((note - 69) / 12.0);
            const int bands[] { 1, 2, 3, 4, 5, 6, 7, 8, 10, 13, 17, 23, 32, 45, 63, 85 };
            double sustainSpread = 0.0, softSpread = 0.0, hardSpread = 0.0;
            for (int band = 0; band < firstZero; ++band)
            {
                if (bands[band] * f > 1300.0 && Signed (b[band]) > -42)
                    EXPECT_GT (Signed (b[17 + band]), Signed (b[band])) << band;
                softSpread += std::abs (Signed (b[band]));
                hardSpread += std::abs (Signed (b[17 + band]));
                sustainSpread += std::abs (Signed (b[34 + band]));
            }
            EXPECT_LT (sustainSpread, softSpread);
            EXPECT_LT (sustainSpread, hardSpread);
        }

    const int lowSoft[] { -42, 12, 15, 1, 3, -13, 18, -1, 8, 1, 5, 9, 11, 3, 4, 5, 0 };
    const int middleSustain[] { 29, -2, -3, 12, -5, -2, 0, 2, -9, 5, -16, -28, -17, 3, 19, 6, -6 };
    for (int k = 0; k < 17; ++k)
    {
        EXPECT_EQ (Signed (t[0][k]), lowSoft[k]);
        EXPECT_EQ (Signed (t[16][108 + 34 + k]), middleSustain[k]);
    }
    EXPECT_EQ (t[0][51], 160);
    EXPECT_EQ (t[16][108 + 51], 98);
    EXPECT_EQ (Signed (t[16][108 + 52]), -44);
    EXPECT_EQ (Signed (t[16][108 + 53]), -48);
}
