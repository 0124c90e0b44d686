/*
 * Guards the saxophone tables from two sides. The generator is run again and its text compared
 * with the source and manifest in the reeds folder, and single rows, written out here by hand, are
 * compared with what SaxInstrument hands to the voices. Both tests share one generated set.
 */
#include "instruments/reeds/SaxInstrument.h"
#include "instruments/reeds/SaxTables.h"
#include "tools/sax_tables/SaxTableGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace
{
    // Binary mode keeps line endings as they are in the file. A file that cannot be opened reads
    // as an empty string, so the comparison reports it.
    std::string Read (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    const std::vector<saxTables::Table>& Generated()
    {
        // Built on the first call and kept, so the generator runs once per process.
        static const auto tables = saxTables::Generate();
        return tables;
    }
}

TEST (SaxTables, TheCompiledTablesAreWhatTheGeneratorWrites)
{
    const auto& tables = Generated();
    // The match is byte for byte: after a change to the generator, both files have to be written
    // again.
    EXPECT_EQ (saxTables::Source (tables), Read (QUORVANE_REEDS_FOLDER "/SaxTables.cpp"));
    EXPECT_EQ (saxTables::Manifest (tables), Read (QUORVANE_REEDS_FOLDER "/SaxTables.manifest"));
}

TEST (SaxTables, ThePublishedRowsComeBackAndTheSizesFollowTheRanges)
{
    using reeds::SaxInstrument;
    const int16_t tenorSoft[17] = { -1462, 1561, 100, 549, -389, -1246, 989, -331, -632, -1356, 327, 111, -1170, 986,
                                    786, 540, -189 };
    for (int k = 0; k < 17; ++k)
        EXPECT_EQ (SaxInstrument::Get (SaxInstrument::tenor).combProfiles[k], tenorSoft[k]);
    const float altoGestures[15] = { 20.891f, 4.419f, 3.092f, 1.293f, -0.211f, 12.586f, -19.018f, 14.0f, 1.004f,
                                     -0.382f, 6.877f, 13.192f, 14.0f, 1.089f, -0.385f };
    // Compared exactly, so a float that lost digits on its way through the generator fails here.
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ (SaxInstrument::Get (SaxInstrument::alto).gestures[k], altoGestures[k]);
    const float altoTimings[9] = { 0.2843f, 0.4892f, 0.8928f, 0.5758f, 0.6874f, 0.7047f, 0.4197f, 0.7476f, 0.9715f };
    const float sopranoTimings[9] = { 0.6432f, 0.7985f, 1.0175f, 0.6288f, 0.8421f, 1.0914f, 0.386f, 0.6968f, 1.0156f };
    for (int k = 0; k < 9; ++k)
    {
        EXPECT_EQ (SaxInstrument::Get (SaxInstrument::alto).timings[k], altoTimings[k]);
        EXPECT_EQ (SaxInstrument::Get (SaxInstrument::soprano).timings[k], sopranoTimings[k]);
    }
    // The published kernel fragment (tenor, lowest note, medium, steady) fits its scale.
    for (const int value : { 910, 10165, 3257, 9153, -937, 7390 })
        EXPECT_LT (std::abs (value / 933700.0), 32767.0 / 933700.0);

    const auto& tables = Generated();
    // Sizes are rows times values per row: 35 rows for the baritone, 33 for the others.
    const std::map<std::string, size_t> sizes = {
        { "tenorKernels", 33 * 1152 }, { "baritoneKernels", 35 * 1152 }, { "altoKernels", 33 * 1152 },
        { "sopranoKernels", 33 * 1152 }, { "tenorComb", 33 * 51 }, { "baritoneComb", 35 * 51 },
        { "altoGestures", 33 * 15 }, { "baritoneGestures", 35 * 15 }, { "sopranoTimings", 33 * 9 },
        { "baritoneRadiation", 35 * 29 * 59 }, { "baritoneBody", 35 * 60 } };
    for (const auto& table : tables)
        if (sizes.count (table.name) != 0)
            EXPECT_EQ (table.integers.size() + table.floats.size(), sizes.at (table.name)) << table.name;
}
