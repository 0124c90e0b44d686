#include "trackers/recognition/processors/StringTuning.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    StringTuning Guitar (uint8_t lowestString)
    {
        return { 6, { lowestString, 45, 50, 55, 59, 64, 69 }, 0, 0 };
    }

    NoteMask Notes (const std::vector<int32_t>& notes)
    {
        NoteMask mask = 0;
        for (const int32_t note : notes)
            mask |= NoteBit (note);
        return mask;
    }
}

TEST (StringTuning, IsPlayableWorkedExamples)
{
    struct Case
    {
        uint8_t lowestString;
        std::vector<int32_t> notes;
        bool playable;
    };
    const std::vector<Case> cases {
        { 40, {}, true },
        { 40, { 40, 52, 64 }, true },               // 40 and 64 open, fretted span 0
        { 40, { 41, 42 }, false },                  // both need the lowest string
        { 40, { 41, 45 }, true },
        { 40, { 40, 46, 48 }, false },              // 46 and 48 both below the third string
        { 40, { 40, 46, 50 }, true },
        { 40, { 39, 45 }, false },                  // below the lowest string
        { 36, { 39, 45 }, true },
        { 40, { 41, 70 }, false },                  // fretted span 29 over the reach of 28
        { 40, { 41, 69 }, true },                   // 69 in the seventh byte is not a string of six
        { 40, { 40, 41, 46, 51, 53, 56, 58, 60 }, false }, // eight notes
        { 40, { 41, 46, 51, 53, 56, 58, 60 }, false },     // seven fretted notes
        { 40, { 41, 46, 50, 53, 56, 58, 60 }, true },      // six fretted and an open string
    };
    for (const auto& c : cases)
    {
        testing::Message notes;
        for (const int32_t note : c.notes)
            notes << note << " ";
        EXPECT_EQ (StringTuning::IsPlayable (Guitar (c.lowestString), Notes (c.notes)), c.playable)
            << notes << "with lowest string " << static_cast<int> (c.lowestString);
    }
}

TEST (StringTuning, ReachFollowsTheTuningAndTransposition)
{
    // Without strings the reach is 5 and every note counts as fretted.
    const StringTuning none { 0, { 40, 45, 50, 55, 59, 64, 0 }, 0, 0 };
    EXPECT_TRUE (StringTuning::IsPlayable (none, Notes ({ 50, 55 })));
    EXPECT_FALSE (StringTuning::IsPlayable (none, Notes ({ 50, 56 })));

    // Transposition widens nothing, since it moves every string alike.
    auto transposed = Guitar (40);
    transposed.transpose = 2;
    EXPECT_TRUE (StringTuning::IsPlayable (transposed, Notes ({ 41, 69 })));
    EXPECT_FALSE (StringTuning::IsPlayable (transposed, Notes ({ 41, 70 })));
}

TEST (StringTuning, StandardTuningFollowsTheLowestString)
{
    for (const uint8_t lowest : { 36, 38, 40 })
    {
        const auto tuning = StringTuning::Standard (lowest);
        EXPECT_EQ (tuning.stringCount, 6);
        const uint8_t expected[7] = { lowest, 45, 50, 55, 59, 64, 69 };
        for (int32_t i = 0; i < 7; ++i)
            EXPECT_EQ (tuning.openNote[i], expected[i]) << i;
        EXPECT_EQ (tuning.transpose, 0);
    }
}
