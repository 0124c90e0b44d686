/*
 * Compares the stored table of onset templates with a fresh run of its generator, so a change to
 * either one without the other fails here. The first and last rows are instead taken from two
 * reference rows, which the generated ones need only resemble. Each row is also checked as two
 * halves of eight values with unit length.
 */
#include "tools/onset_templates/OnsetTemplateGenerator.h"
#include "tracker_engine/evidence/OnsetTemplateReference.h"
#include "tracker_engine/evidence/OnsetTemplateTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
    double Norm (const float* values) // eight values
    {
        double sum = 0.0;
        for (int i = 0; i < 8; ++i)
            sum += static_cast<double> (values[i]) * values[i];
        return std::sqrt (sum);
    }

    // Measures likeness of shape whatever the scale of the two rows. A row of zeros would give
    // NaN, which fails the comparisons below.
    double Cosine (const std::array<float, 16>& a, const std::array<float, 16>& b)
    {
        double dot = 0.0, na = 0.0, nb = 0.0;
        for (size_t i = 0; i < 16; ++i)
        {
            dot += static_cast<double> (a[i]) * b[i];
            na += static_cast<double> (a[i]) * a[i];
            nb += static_cast<double> (b[i]) * b[i];
        }
        return dot / std::sqrt (na * nb);
    }
}

TEST (OnsetTemplateTableTest, TheCheckedInTableIsWhatTheGeneratorMakes)
{
    const auto generated = OnsetTemplateGenerator::Generate (OnsetTemplateGenerator::kSeed);
    // Stops the test on a wrong row count, because front, back and the row index below rely on it.
    ASSERT_EQ (generated.size(), static_cast<size_t> (agreement57::kOnsetTemplateNotes));

    // The model's plucks come close to the two given rows.
    const double low = Cosine (generated.front(), agreement57::kOnsetTemplateReferenceLow);
    const double high = Cosine (generated.back(), agreement57::kOnsetTemplateReferenceHigh);
    RecordProperty ("cosine_similarity_38", std::to_string (low));
    RecordProperty ("cosine_similarity_86", std::to_string (high));
    EXPECT_GE (low, 0.9);
    EXPECT_GE (high, 0.9);

    for (int32_t row = 0; row < agreement57::kOnsetTemplateNotes; ++row)
    {
        const float* table = agreement57::kOnsetTemplateTable[row];
        // Row 0 is MIDI 38 and the last row MIDI 86.
        const bool given = row == 0 || row == agreement57::kOnsetTemplateNotes - 1;
        const auto& expected = row == 0 ? agreement57::kOnsetTemplateReferenceLow
                               : given  ? agreement57::kOnsetTemplateReferenceHigh
                                        : generated[static_cast<size_t> (row)];
        // The tolerance is relative with a small floor: an expected 0.5 allows about 0.00025. It
        // presumes values that are not negative, as a negative one would shrink it.
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_NEAR (table[i], expected[static_cast<size_t> (i)], 5e-4f * expected[static_cast<size_t> (i)] + 1e-7f)
                << "MIDI " << row + 38 << ", value " << i;
        for (int32_t half = 0; half < 2; ++half)
        {
            const float* values = table + 8 * half;
            EXPECT_NEAR (Norm (values), 1.0, 2e-3) << "MIDI " << row + 38 << ", half " << half;
            // The given row of MIDI 86 peaks at its third harmonic in the second half.
            if (! given)
            {
                // The largest value sits at index 0 in the first half and at index 1 in the
                // second.
                EXPECT_EQ (std::max_element (values, values + 8) - values, half) << "MIDI " << row + 38;
            }
        }
    }
}
