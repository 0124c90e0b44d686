#include "tracker_engine/stages/trial/PeriodCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
    TrackerFrame Frame (uint64_t hop, std::initializer_list<TrackerNote> notes)
    {
        TrackerFrame frame;
        frame.header = 128 * (hop + 1);
        for (const auto& note : notes)
            frame.notes[frame.count++] = note;
        return frame;
    }
}

// Steady notes keep one key of the check's own from hop to hop, numbered 1, 2, 3 in order of first appearance; a note
// that comes in without a key gets a new one every hop. Reset starts the numbering again.
TEST (PeriodCheck, GivesNotesKeysOfItsOwn)
{
    for (const bool repluckKeying : { false, true })
    {
        trial::PeriodCheck check (48000, repluckKeying);
        const auto hops = [&] (uint64_t first, uint64_t last, std::initializer_list<TrackerNote> notes) {
            std::vector<TrackerFrame> frames;
            for (uint64_t hop = first; hop <= last; ++hop)
            {
                auto frame = Frame (hop, notes);
                for (int i = 0; i < 128; ++i)
                    check.PushSample (0.0f);
                check.Apply (frame, false, 0.0f);
                frames.push_back (frame);
            }
            return frames;
        };

        const auto single = hops (0, 4, { { 900, 52.0f, 164.8f } });
        for (const auto& frame : single)
        {
            ASSERT_EQ (frame.count, 1);
            EXPECT_EQ (frame.notes[0].key, 1u);
            EXPECT_EQ (frame.notes[0].pitch, 52.0f);
            EXPECT_EQ (frame.notes[0].frequency, 164.8f);
        }
        const auto chord = hops (5, 9, { { 700, 64.0f, 329.6f }, { 900, 52.0f, 164.8f }, { 800, 59.0f, 246.9f } });
        for (const auto& frame : chord)
        {
            ASSERT_EQ (frame.count, 3);
            EXPECT_EQ (frame.notes[0].key, 2u);
            EXPECT_EQ (frame.notes[1].key, 1u);
            EXPECT_EQ (frame.notes[2].key, 3u);
        }
        const auto keyless = hops (10, 12, { { 0, 60.0f, 261.6f } });
        EXPECT_EQ (keyless[0].notes[0].key, 4u);
        EXPECT_EQ (keyless[1].notes[0].key, 5u);
        EXPECT_EQ (keyless[2].notes[0].key, 6u);

        check.Reset();
        EXPECT_EQ (hops (0, 0, { { 900, 52.0f, 164.8f } })[0].notes[0].key, 1u);
    }
}
