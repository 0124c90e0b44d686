/*
 * Checks which guitar string AssignStrings writes into the voices of a frame. FrameOf builds a
 * frame with one voice per key, in the order given, and the tests read back the string numbers,
 * where 0 is the low E. They cover the choice by fret distance, repeated keys, more keys than
 * strings and an empty frame.
 */
#include "trackers/recognition/processors/AssignStrings.h"

#include "rack_api/SkelmorFrame.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
    // The previous string is a marker: a voice that AssignStrings skips still shows it afterwards.
    std::unique_ptr<SkelmorFrame> FrameOf (const std::vector<int32_t>& keys, int32_t previousString = -1)
    {
        auto frame = std::make_unique<SkelmorFrame>();
        for (const int32_t key : keys)
        {
            auto& voice = frame->voices[frame->count++];
            voice.key = key;
            voice.string = previousString;
        }
        return frame;
    }
}

TEST (AssignStrings, PlacesKeysAtTheLeastFretDistance)
{
    struct Case
    {
        std::vector<int32_t> keys;
        std::vector<int32_t> strings;
    };
    // The 65 in the tie below is a sum of squared distances from the open strings 40, 45, 50, 55,
    // 59 and 64. On {2, 3, 4} the frets are 0, 1 and -2, the last charged as 8: 0 + 1 + 64. On {1,
    // 2, 3} they are 5, 6 and 2: 25 + 36 + 4.
    const Case cases[] = {
        { { 40, 45 }, { 0, 1 } },
        { { 52 }, { 2 } },
        { { 48 }, { 1 } },
        { { 62 }, { 4 } },
        { { 40, 52, 59 }, { 0, 2, 4 } },
        // {2, 3, 4} and {1, 2, 3} both cost 65; the higher strings come first.
        { { 50, 56, 57 }, { 2, 3, 4 } },
        // Below every open string: charged six frets further, the low E is still the nearest.
        { { 36 }, { 0 } },
        { { 40, 45, 50, 55, 59 }, { 0, 1, 2, 3, 4 } },
        // Voices are listed out of order; the lowest key still takes the lowest chosen string.
        { { 64, 40 }, { 5, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.keys));
        auto frame = FrameOf (c.keys);
        AssignStrings (*frame);
        for (size_t i = 0; i < c.keys.size(); ++i)
            EXPECT_EQ (frame->voices[i].string, c.strings[i]) << c.keys[i];
    }
}

TEST (AssignStrings, GivesVoicesOfOneKeyOneString)
{
    auto frame = FrameOf ({ 52, 40, 52 });
    AssignStrings (*frame);
    EXPECT_EQ (frame->voices[0].string, 2);
    EXPECT_EQ (frame->voices[1].string, 0);
    EXPECT_EQ (frame->voices[2].string, 2);
}

TEST (AssignStrings, PutsTheSixLowestOfMoreKeysOnStringsInOrder)
{
    auto frame = FrameOf ({ 70, 41, 43, 47, 52, 57, 62 }, 3);
    AssignStrings (*frame);
    // Voices 1 to 6 hold the six lowest keys in ascending order, so voice v lands on string v - 1.
    for (int32_t v = 1; v <= 6; ++v)
        EXPECT_EQ (frame->voices[v].string, v - 1);
    EXPECT_EQ (frame->voices[0].string, 3) << "the highest key is not placed and keeps its string";
}

TEST (AssignStrings, LeavesAnEmptyFrameAlone)
{
    SkelmorFrame frame;
    // This voice lies beyond the count of 0, so its string must survive.
    frame.voices[0].string = 4;
    AssignStrings (frame);
    EXPECT_EQ (frame.count, 0);
    EXPECT_EQ (frame.voices[0].string, 4);
}
