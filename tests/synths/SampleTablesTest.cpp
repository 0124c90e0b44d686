#include "modules/synths/ported/SampleTables.h"
#include "tools/sample_tables/SampleTableGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

namespace
{
    int Step (std::span<const int16_t> w, int32_t from, int32_t to) { return std::abs ((int) w[(size_t) to] - (int) w[(size_t) from]); }

    // The largest step between consecutive samples in from..to.
    int LargestStep (std::span<const int16_t> w, int32_t from, int32_t to)
    {
        int largest = 0;
        for (int32_t i = from; i < to; ++i)
            largest = std::max (largest, Step (w, i, i + 1));
        return largest;
    }

    int Peak (std::span<const int16_t> w, int32_t from, int32_t to)
    {
        int peak = 0;
        for (int32_t i = from; i <= to; ++i)
            peak = std::max (peak, std::abs ((int) w[(size_t) i]));
        return peak;
    }

    // Samples in one period of a key at a table rate, and one more.
    int32_t Period (int32_t key, int32_t rate) { return (int32_t) std::ceil (rate / (440.0 * std::pow (2.0, (key - 69) / 12.0))) + 1; }

    // -1 dBFS of a 16-bit full scale.
    constexpr int minusOneDb = 29205;
}

TEST (SampleTables, TheEmbeddedTablesAreWhatTheGeneratorWritesOnEveryRun)
{
    const auto piano = SynthesisePianoTable();
    const auto ePiano = SynthesiseEPianoTable();
    ASSERT_EQ (piano.samples.size(), (size_t) pianoTableSize);
    ASSERT_EQ (ePiano.samples.size(), (size_t) ePianoTableSize);
    EXPECT_TRUE (std::equal (piano.samples.begin(), piano.samples.end(), SampleTables::piano));
    EXPECT_TRUE (std::equal (ePiano.samples.begin(), ePiano.samples.end(), SampleTables::ePiano));
    EXPECT_TRUE (std::equal (piano.roots.begin(), piano.roots.end(), SampleTables::pianoRoots));
    EXPECT_TRUE (std::equal (ePiano.roots.begin(), ePiano.roots.end(), SampleTables::ePianoRoots));
}

TEST (SampleTables, PianoNotesLoopSeamlesslyAndLeaveTheGapsSilent)
{
    const std::span<const int16_t> w (SampleTables::piano, pianoTableSize);
    for (size_t g = 0; g < pianoKeyGroups.size(); ++g)
    {
        SCOPED_TRACE (g);
        const auto& group = pianoKeyGroups[g];
        const int32_t loopStart = group.end + 1 - group.loopLength;
        EXPECT_NEAR (Peak (w, group.start, group.end), minusOneDb, 2);
        // In tune within a tenth of a semitone, and the recorded root is what the loop repeats.
        EXPECT_NEAR (SampleTables::pianoRoots[g], group.root, 0.1);

        // Playback reads up to the sample after end, then steps back a loop length: from the loop start on, the
        // samples repeat exactly, the one after end included.
        for (int32_t i = loopStart; i + group.loopLength <= group.end + 1; ++i)
            ASSERT_EQ (w[(size_t) i], w[(size_t) (i + group.loopLength)]) << i;
        // No click: the seam's step is no larger than the steepest of the periods either side (one step of rounding).
        const int32_t period = Period (group.root, pianoTableRate);
        const int seam = Step (w, group.end, loopStart);
        EXPECT_LE (seam, std::max (LargestStep (w, group.end - period, group.end), LargestStep (w, loopStart, loopStart + period)) + 1);

        const int32_t next = g + 1 < pianoKeyGroups.size() ? pianoKeyGroups[g + 1].start : pianoTableSize;
        for (int32_t i = group.end + 2; i < next; ++i)
            EXPECT_EQ (w[(size_t) i], 0) << i;
    }
}

TEST (SampleTables, ElectricPianoRecordingsFillTheTableAndLoopSeamlessly)
{
    const std::span<const int16_t> w (SampleTables::ePiano, ePianoTableSize);
    int32_t covered = 0;
    for (size_t g = 0; g < ePianoKeyGroups.size(); ++g)
    {
        SCOPED_TRACE (g);
        const auto& group = ePianoKeyGroups[g];
        if (g % 3 > 0 && group.start == ePianoKeyGroups[g - 1].start)
            continue;
        EXPECT_EQ (group.start, covered);
        covered = group.end + 1;
        EXPECT_NEAR (Peak (w, group.start, group.end), minusOneDb, 2);
        EXPECT_NEAR (SampleTables::ePianoRoots[g], ePianoKeyGroups[g / 3 * 3].root, 0.15);

        // Playback turns back once past end - 1, reading end for its last interpolation; the loop's cross-fade moves
        // a sample by at most one step of rounding.
        const int32_t loopStart = group.end - group.loopLength;
        for (int32_t i = loopStart; i + group.loopLength <= group.end; ++i)
            ASSERT_LE (Step (w, i, i + group.loopLength), 1) << i;
        const int32_t period = Period (ePianoKeyGroups[g / 3 * 3].root, ePianoTableRate);
        const int seam = Step (w, group.end - 1, loopStart);
        EXPECT_LE (seam, std::max (LargestStep (w, group.end - 1 - period, group.end - 1), LargestStep (w, loopStart, loopStart + period)) + 1);
    }
    EXPECT_EQ (covered, ePianoTableSize);
}

TEST (SampleTables, HarderElectricPianoLayersAreBrighter)
{
    // Over the first 64 ms of each recording, the mean step size against the level: more upper harmonics and a
    // louder tine, larger steps.
    const std::span<const int16_t> w (SampleTables::ePiano, ePianoTableSize);
    for (size_t zone = 0; zone < 9; ++zone)
    {
        double brightness[3] {};
        for (int layer = 0; layer < 3; ++layer)
        {
            const auto& group = ePianoKeyGroups[zone * 3 + (size_t) layer];
            double steps = 0.0, level = 0.0;
            for (int32_t i = group.start; i < group.start + 2048; ++i)
            {
                steps += std::abs ((double) w[(size_t) i + 1] - w[(size_t) i]);
                level += std::abs ((double) w[(size_t) i]);
            }
            brightness[layer] = steps / level;
        }
        EXPECT_LT (brightness[0], brightness[1]) << zone;
        EXPECT_LT (brightness[1], brightness[2]) << zone;
    }
}
