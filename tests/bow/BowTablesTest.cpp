/*
 * Reads tables of instrument constants from raw string literals and checks that the compiled
 * records hold exactly the same numbers. Two small parsers turn the text into rows or flat lists
 * of doubles, and the first two tests walk them beside GetBowFamilyData and bowSeats, matching
 * columns to fields by position. A column's place in the text is therefore its meaning, and a
 * changed constant has to be changed in both places. The last test needs no table: it checks which
 * record a family number selects, including numbers past the end.
 */
#include "instruments/bow/BowFamilyData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// The instrument tables as they are written down for players and luthiers, read as text and compared with the
// compiled records value for value.
namespace
{
    // Columns after the name: four open notes, the four open frequencies in the same string order,
    // the string length and the low string's extension. That makes ten numbers a row.
    constexpr const char* openStrings = R"(
| Cello | 36, 43, 50, 57 | 65.4063913, 97.998859, 146.832384, 220 | 0.69 | 8 |
| Viola | 48, 55, 62, 69 | 130.81278265, 195.99771799, 293.66476792, 440 | 0.37 | 0 |
| Violin | 55, 62, 69, 76 | 195.99771799, 293.66476792, 440, 659.25511383 | 0.325 | 0 |
| DoubleBass | 28, 33, 38, 43 | 41.20344461, 55, 73.41619198, 97.998859 | 1.1 | 4 |
)";

    // One row for each string, grouped by family in the order of familyNames, because the test
    // finds a row by its position. After the name come the string index, impedance, loss corner,
    // dispersion time, decay, torsional wave speed and torsion ratio. The long impedances keep all
    // their digits because they are compared exactly; a rounded one could parse to a neighbouring
    // double and fail.
    constexpr const char* stringConstants = R"(
| Cello | 0 | 1.4 | 1900 | 9.5e-05 | 6 | 520 | 4.8 |
| Cello | 1 | 0.9 | 2500 | 7.5e-05 | 5.4 | 738 | 2.9 |
| Cello | 2 | 0.55 | 3250 | 5e-05 | 4.6 | 1060 | 1.8 |
| Cello | 3 | 0.48 | 4300 | 3e-05 | 4.1 | 1540 | 1.5 |
| Viola | 0 | 0.49640351929074783 | 2200 | 5.2e-05 | 4.3 | 620 | 2.2 |
| Viola | 1 | 0.3245481802290585 | 2950 | 4.1e-05 | 3.9 | 810 | 1.6 |
| Viola | 2 | 0.22563533623039 | 4400 | 2.9e-05 | 3.4 | 1150 | 1.2 |
| Viola | 3 | 0.18071222358722358 | 6000 | 1.8e-05 | 3.1 | 1650 | 0.88 |
| Violin | 0 | 0.33869515218776103 | 3800 | 3.8e-05 | 3.8 | 740 | 1.55 |
| Violin | 1 | 0.21063926465323177 | 4600 | 2.7e-05 | 3.5 | 950 | 1.26 |
| Violin | 2 | 0.18858942307692306 | 5600 | 1.7e-05 | 3.1 | 1510 | 0.95 |
| Violin | 3 | 0.1785041898519815 | 7800 | 9e-06 | 3.2 | 3185 | 0.74 |
| DoubleBass | 0 | 3.6782681549162395 | 1250 | 0.00015 | 7.8 | 465 | 10.2 |
| DoubleBass | 1 | 2.7555876033057847 | 1580 | 0.000118 | 7.1 | 590 | 8 |
| DoubleBass | 2 | 1.9429253679765945 | 2100 | 9e-05 | 6.2 | 780 | 6 |
| DoubleBass | 3 | 1.3645775758934648 | 2880 | 6e-05 | 5.7 | 1060 | 4.3 |
)";

    // Columns after the name: bow hair width, contact stiffness, bow force scale, stop damping
    // ratio, then the output's high-pass and low-pass frequencies.
    constexpr const char* familyScalars = R"(
| Cello | 0.012 | 40000 | 1 | 0 | 170 | 6500 |
| Viola | 0.01 | 13000 | 0.66 | 0.85 | 130 | 6200 |
| Violin | 0.009 | 11000 | 0.52 | 0.85 | 155 | 7600 |
| DoubleBass | 0.016 | 75000 | 1.75 | 0.68 | 75 | 4500 |
)";

    // Nineteen modes of five numbers for each family, 95 in all. Line breaks between modes carry
    // no meaning, but a family's name must stand on a line of its own ending in a colon.
    constexpr const char* bodyModes = R"(
Cello:
(98, 20, 0.01, 0.48, 0.42); (145, 22, 0.022, 0.64, -0.26); (171, 26, 0.035, -0.63, 0.18); (196, 34, 0.045, 1.26, -0.24)
(220, 24, 0.032, 0.88, 0.33); (279, 17, 0.017, -0.55, 0.47); (301, 13, 0.011, 0.74, -0.28); (335, 18, 0.019, 0.74, 0.39)
(410, 15, 0.011, -0.38, -0.24); (448, 12, 0.011, 0.66, 0.35); (505, 13, 0.01, 0.46, -0.42); (630, 12, 0.013, -0.51, 0.28)
(770, 10, 0.01, 0.43, -0.32); (980, 6, 0.008, 0.43, 0.4); (1270, 7, 0.006, -0.3, 0.31); (1630, 7, 0.006, 0.34, -0.26)
(2110, 3, 0.007, 0.48, 0.33); (2780, 5, 0.005, -0.23, -0.23); (3800, 3, 0.003, 0.12, 0.27).
Viola:
(224, 18, 0.025, 0.92, 0.39); (281, 20, 0.009, -0.23, -0.24); (328, 22, 0.033, 1.02, 0.2); (376, 18, 0.015, 0.48, -0.29)
(418, 21, 0.022, -0.72, 0.35); (474, 25, 0.028, 0.9, -0.27); (560, 18, 0.02, 0.74, 0.25); (642, 14, 0.012, -0.41, 0.38)
(764, 12, 0.013, 0.45, -0.27); (887, 11, 0.011, -0.43, 0.31); (1078, 8, 0.018, 0.92, -0.34); (1250, 9, 0.011, 0.44, 0.24)
(1504, 8, 0.015, -0.63, 0.32); (1740, 7, 0.009, 0.38, -0.28); (2030, 5, 0.011, 0.46, 0.26); (2290, 4, 0.012, 0.52, 0.35)
(2650, 5, 0.009, 0.3, -0.22); (3210, 4, 0.006, -0.24, 0.29); (4230, 3, 0.003, 0.12, 0.25).
Violin:
(280, 22, 0.029, 0.92, 0.42); (385, 22, 0.012, -0.33, -0.22); (447, 27, 0.04, 1.11, 0.21); (501, 20, 0.014, -0.39, 0.32)
(541, 27, 0.035, 1.02, -0.29); (676, 17, 0.017, 0.49, 0.31); (790, 14, 0.013, -0.43, -0.26); (925, 12, 0.014, 0.49, 0.33)
(1085, 11, 0.011, 0.43, -0.32); (1235, 10, 0.012, -0.39, 0.27); (1420, 9, 0.011, 0.44, -0.24); (1660, 8, 0.01, -0.39, 0.32)
(1910, 6, 0.012, 0.47, 0.28); (2170, 5, 0.014, 0.68, -0.27); (2420, 4, 0.019, 0.92, 0.36); (2720, 5, 0.013, 0.62, 0.23)
(3100, 6, 0.009, -0.42, -0.28); (3490, 4, 0.013, 0.63, 0.29); (4650, 3, 0.005, 0.18, -0.24).
DoubleBass:
(67, 22, 0.0055, 0.98, 0.4); (86, 17, 0.006, 0.33, -0.28); (100, 22, 0.019, 0.16, 0.32); (115, 23, 0.017, 1.04, -0.24)
(128, 16, 0.01, 0.63, 0.35); (158, 19, 0.014, 0.91, -0.25); (185, 16, 0.01, -0.58, 0.22); (207, 16, 0.01, 0.65, 0.37)
(230, 18, 0.016, 0.18, -0.27); (277, 14, 0.01, 0.66, 0.31); (346, 13, 0.008, -0.48, -0.32); (429, 12, 0.008, 0.58, 0.26)
(548, 11, 0.007, 0.48, -0.25); (710, 10, 0.006, -0.41, -0.27); (916, 8, 0.006, 0.48, 0.28); (1180, 7, 0.005, 0.41, 0.34)
(1530, 6, 0.004, -0.31, -0.24); (2080, 5, 0.004, 0.28, 0.26); (2950, 4, 0.003, 0.15, -0.22).
)";

    // The first cell is the seat's index and is read as the row's name, so eight numbers remain:
    // pan, bow start, body scale, detune, spread, vibrato rate, vibrato phase and entry delay in
    // milliseconds.
    constexpr const char* seats = R"(
| 0 | 0 | 0.48 | 1 | 0 | 0 | 5 | 0 | 0 |
| 1 | -0.42 | 0.39 | 1.022 | -0.022 | -0.62 | 5.3 | 2.3 | 9 |
| 2 | 0.46 | 0.61 | 0.976 | 0.028 | 0.77 | 4.8 | 4.1 | 15 |
| 3 | -0.12 | 0.33 | 1.011 | 0.008 | -0.25 | 5.6 | 1.2 | 5 |
| 4 | 0.25 | 0.56 | 0.989 | -0.034 | 0.39 | 5.1 | 3.4 | 12 |
| 5 | -0.61 | 0.67 | 1.036 | 0.017 | 0.91 | 4.7 | 0.5 | 18 |
| 6 | 0.63 | 0.42 | 0.967 | -0.012 | -0.86 | 5.5 | 5.3 | 7 |
| 7 | -0.32 | 0.54 | 1.017 | 0.035 | 0.53 | 5.2 | 2.8 | 14 |
)";

    // The position here is the family number given to GetBowFamilyData, so this order, the order
    // of the tables and that function's numbering have to agree.
    const char* const familyNames[] = { "Cello", "Viola", "Violin", "DoubleBass" };

    // The numbers lie flat, with no trace of which cell they came from: "| Cello | 36, 43 | 0.69
    // |" gives the name Cello and the values 36, 43, 0.69.
    struct Row
    {
        std::string name;
        std::vector<double> values;
    };

    // A table row "| name | 1, 2 | 3 |" as its first cell and the numbers of the others.
    std::vector<Row> ParseRows (const std::string& text)
    {
        std::vector<Row> rows;
        std::istringstream lines (text);
        std::string line;
        while (std::getline (lines, line))
        {
            // Each raw string starts with a line break, so its first line is empty. Without this
            // skip it would become a nameless row, shifting the others and making the count one
            // too high.
            if (line.empty())
                continue;
            // With the separators turned into blanks, stream extraction can split the line on
            // whitespace. Signs and exponents such as 9.5e-05 are left whole.
            for (char& c : line)
                if (c == '|' || c == ',')
                    c = ' ';
            std::istringstream cells (line);
            Row row;
            // Extraction stops at a blank, so a name has to be one word, as DoubleBass is; a
            // second word would be taken for a number.
            cells >> row.name;
            std::string number;
            // strtod gives 0 for text it cannot read and reports nothing here, so a mistyped cell
            // shows up in the value comparison, not in the parser.
            while (cells >> number)
                row.values.push_back (std::strtod (number.c_str(), nullptr));
            rows.push_back (row);
        }
        return rows;
    }

    // "Family:" lines followed by "(f, q, mobility, radiation, coupling); ..." lines, as one list per family.
    std::vector<std::vector<double>> ParseBodyModes (const std::string& text)
    {
        std::vector<std::vector<double>> families;
        std::istringstream lines (text);
        std::string line;
        while (std::getline (lines, line))
        {
            // This has to come before the look at the last character, since back() is undefined on
            // an empty string.
            if (line.empty())
                continue;
            if (line.back() == ':')
            {
                // Opens the list that the following lines append to. Numbers ahead of the first
                // heading would call back() on an empty vector.
                families.emplace_back();
                continue;
            }
            for (char& c : line)
                if (c == '(' || c == ')' || c == ',' || c == ';')
                    c = ' ';
            std::istringstream numbers (line);
            std::string number;
            // The full stop closing a family's list is left as a word of its own once the bracket
            // before it is blanked. Read as a number it would add a 0 and make the list 96 long.
            while (numbers >> number)
                if (number != ".")
                    families.back().push_back (std::strtod (number.c_str(), nullptr));
        }
        return families;
    }
}

TEST (BowTables, FamilyRecordsHoldTheWrittenValues)
{
    const auto open = ParseRows (openStrings);
    const auto constants = ParseRows (stringConstants);
    const auto scalars = ParseRows (familyScalars);
    const auto modes = ParseBodyModes (bodyModes);
    // The sizes are asserted, not merely expected, because the loops below index by them: a failed
    // ASSERT leaves the test before anything is read out of range. Sixteen is four families of
    // four strings.
    ASSERT_EQ (open.size(), 4u);
    ASSERT_EQ (constants.size(), 16u);
    ASSERT_EQ (scalars.size(), 4u);
    ASSERT_EQ (modes.size(), 4u);

    for (uint32_t f = 0; f < 4; ++f)
    {
        SCOPED_TRACE (familyNames[f]);
        const auto& data = GetBowFamilyData (f);
        ASSERT_EQ (open[f].name, familyNames[f]);
        ASSERT_EQ (open[f].values.size(), 10u);
        // Notes sit in values 0 to 3 and frequencies in 4 to 7, so the viola's string 2 compares
        // 62 from value 2 and 293.66476792 from value 6.
        for (int s = 0; s < 4; ++s)
        {
            EXPECT_EQ (data.openNotes[s], open[f].values[s]);
            EXPECT_EQ (data.openFrequencies[s], open[f].values[4 + s]);
        }
        EXPECT_EQ (data.stringLength, open[f].values[8]);
        EXPECT_EQ (data.lowStringExtension, open[f].values[9]);

        for (int s = 0; s < 4; ++s)
        {
            // The violin, family 2, has its string 3 in row 4 * 2 + 3 = 11. The name and the
            // string index are checked as well, so rows in the wrong order are reported as such.
            const auto& row = constants[4 * f + s];
            ASSERT_EQ (row.name, familyNames[f]);
            ASSERT_EQ (row.values.size(), 7u);
            EXPECT_EQ (row.values[0], s);
            EXPECT_EQ (data.strings[s].impedance, row.values[1]);
            EXPECT_EQ (data.strings[s].lossCornerHz, row.values[2]);
            EXPECT_EQ (data.strings[s].dispersionTime, row.values[3]);
            EXPECT_EQ (data.strings[s].decaySeconds, row.values[4]);
            EXPECT_EQ (data.torsion[s].waveSpeed, row.values[5]);
            EXPECT_EQ (data.torsion[s].torsionRatio, row.values[6]);
        }

        const auto& scalar = scalars[f];
        ASSERT_EQ (scalar.name, familyNames[f]);
        ASSERT_EQ (scalar.values.size(), 6u);
        EXPECT_EQ (data.bowHairWidth, scalar.values[0]);
        EXPECT_EQ (data.contactStiffness, scalar.values[1]);
        EXPECT_EQ (data.bowForceScale, scalar.values[2]);
        EXPECT_EQ (data.stopDampingRatio, scalar.values[3]);
        EXPECT_EQ (data.outputHighPassHz, scalar.values[4]);
        EXPECT_EQ (data.outputLowPassHz, scalar.values[5]);

        // An exact count catches a missing or extra number, which would otherwise shift all the
        // modes after it, and keeps the pointer below inside the list.
        ASSERT_EQ (modes[f].size(), 5u * bowBodyModeCount);
        for (int k = 0; k < bowBodyModeCount; ++k)
        {
            const auto& mode = data.bodyModes[k];
            // Mode k starts at number 5k: for the cello's mode 2 that is number 10, the frequency
            // 171, followed by its q, mobility, radiation and rocking coupling.
            const double* written = &modes[f][5 * k];
            EXPECT_EQ (mode.frequency, written[0]) << "mode " << k;
            EXPECT_EQ (mode.q, written[1]) << "mode " << k;
            EXPECT_EQ (mode.mobility, written[2]) << "mode " << k;
            EXPECT_EQ (mode.radiation, written[3]) << "mode " << k;
            EXPECT_EQ (mode.rockingCoupling, written[4]) << "mode " << k;
        }
    }
}

TEST (BowTables, SeatsClearanceAndInstrumentChoice)
{
    const auto rows = ParseRows (seats);
    ASSERT_EQ (rows.size(), bowSeats.size());
    for (std::size_t k = 0; k < rows.size(); ++k)
    {
        SCOPED_TRACE (k);
        ASSERT_EQ (rows[k].name, std::to_string (k));
        ASSERT_EQ (rows[k].values.size(), 8u);
        const auto& seat = bowSeats[k];
        // Listed in the order of the table's columns, so that c picks the same quantity on both
        // sides.
        const double values[] = { seat.pan, seat.bowStart, seat.bodyScale, seat.detune,
                                  seat.spread, seat.vibratoRate, seat.vibratoPhase, seat.entryDelayMs };
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ (values[c], rows[k].values[c]) << "column " << c;
    }

    // The parentheses around the arrays keep their commas from being taken as separators between
    // the macro's arguments.
    EXPECT_EQ (bowFingerboardClearance, (std::array<double, 4> { 0.011, 0.01, 0.009, 0.008 }));
    // The choices run in a different order from the family numbers, and the cello appears twice,
    // at 1 and at 4.
    EXPECT_EQ (bowInstrumentChoiceFamilies, (std::array<BowFamily, 5> { BowFamily::DoubleBass, BowFamily::Cello,
                                                                       BowFamily::Viola, BowFamily::Violin,
                                                                       BowFamily::Cello }));
}

TEST (BowTables, FamiliesOutsideOneToThreeReadTheCello)
{
    const auto* cello = &GetBowFamilyData (0);
    EXPECT_EQ (cello->openNotes[0], 36);
    // Addresses are compared, so an equal copy would not pass. Wrapping the number modulo four
    // would still send 4 to the cello but 7 to the double bass, and the two large values would be
    // negative if read as signed 32-bit numbers.
    for (uint32_t family : { 4u, 7u, 0x80000000u, 0xFFFFFFFFu })
        EXPECT_EQ (&GetBowFamilyData (family), cello) << family;
    EXPECT_EQ (GetBowFamilyData (1).openNotes[0], 48);
    EXPECT_EQ (GetBowFamilyData (2).openNotes[0], 55);
    EXPECT_EQ (GetBowFamilyData (3).openNotes[0], 28);

    // The lowest strings' reach with their extensions: E1 on the cello, C1 on the bass.
    EXPECT_EQ (GetBowFamilyData (0).openNotes[0] - GetBowFamilyData (0).lowStringExtension, 28);
    // The bass reaches 28 - 4 = 24. The cello's 36 - 8 = 28 is the same note as the bass's open
    // lowest string.
    EXPECT_EQ (GetBowFamilyData (3).openNotes[0] - GetBowFamilyData (3).lowStringExtension, 24);
}
