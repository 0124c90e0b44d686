#include "instruments/brass/RotorValves.h"

#include <gtest/gtest.h>

#include <cmath>

using brass::RotorValves;

namespace
{
    struct PlanCase
    {
        const char* name;
        // A note held before on the same voice (slurred into the pitch), or -1 for a fresh note.
        double before;
        double pitch;
        int32_t partial;
        uint32_t mask;
        bool moving;
    };
}

TEST (BassTromboneRotors, PlanCases)
{
    const PlanCase cases[] {
        { "34: the pedal, open", -1, 34.0, 1, 0, false },
        { "26: the pedal on both rotors", -1, 26.0, 1, 3, false },
        { "22: the pedal on both rotors, slide out", -1, 22.0, 1, 3, false },
        { "38: partial 2 on both rotors", -1, 38.0, 2, 3, false },
        { "41: partial 2 on F", -1, 41.0, 2, 1, false },
        { "42: partial 2 on Gb", -1, 42.0, 2, 2, false },
        { "43: partial 2 on the slide", -1, 43.0, 2, 0, false },
        { "67: partial 8, the 7th skipped", -1, 67.0, 8, 0, false },
        { "46 to 46.5 slurred keeps the plan", 46.0, 46.5, 2, 0, false },
        { "46 to 41 slurred stays on the slide", 46.0, 41.0, 2, 0, false },
        { "46 to 39 slurred moves the F rotor", 46.0, 39.0, 2, 1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RotorValves v;
        v.Prepare (48000.0);
        int32_t partial = 2;
        if (c.before >= 0.0)
            partial = v.Plan (c.before, false, true, 2);
        const int32_t planned = v.Plan (c.pitch, c.before >= 0.0, c.before < 0.0, partial);
        EXPECT_EQ (planned, c.partial);
        EXPECT_EQ (v.targetMask, c.mask);
        EXPECT_EQ (v.moving != 0, c.moving);
        if (! c.moving)
        {
            EXPECT_EQ (v.valveF, (double) (c.mask & 1u));
            EXPECT_EQ (v.valveGb, (double) (c.mask >> 1));
        }
    }
}

// The rotors lower a fourth, a major third and, together, exactly a minor sixth; every fresh note from 22 to 70
// sounds within the slide's six semitones of its partial's open note lowered by the rotors.
TEST (BassTromboneRotors, TheRotorsLowerInTuneAndEveryNoteIsReachable)
{
    EXPECT_NEAR (RotorValves::LengthFactor (1.0, 0.0), std::exp2 (5.0 / 12.0), 1e-9);
    EXPECT_NEAR (RotorValves::LengthFactor (0.0, 1.0), std::exp2 (4.0 / 12.0), 1e-9);
    EXPECT_NEAR (RotorValves::LengthFactor (1.0, 1.0), std::exp2 (8.0 / 12.0), 1e-9);
    for (int32_t n = 22; n <= 70; ++n)
    {
        SCOPED_TRACE (n);
        RotorValves v;
        v.Prepare (44100.0);
        const int32_t partial = v.Plan (n, false, true, 2);
        EXPECT_NE (partial, 7);
        const double open = 34.0 + 12.0 * std::log2 ((double) partial);
        const double slide = open - 12.0 * std::log2 (v.valveLengthCurrent) - n;
        EXPECT_GE (slide, -0.2);
        EXPECT_LE (slide, 6.2);
    }
}

// A slur from 46 to 39 eases the F rotor down over a few milliseconds and snaps it to its end.
TEST (BassTromboneRotors, TheFRotorGlidesAndSnaps)
{
    RotorValves v;
    v.Prepare (48000.0);
    v.Plan (46.0, false, true, 2);
    v.Plan (39.0, true, false, 2);
    ASSERT_TRUE (v.Glide());
    EXPECT_NEAR (v.valveF, 1.0 - std::exp (-16.0 / (0.0042 * 48000.0)), 1e-12);
    int updates = 1;
    while (v.moving != 0 && updates < 1000)
    {
        EXPECT_GT (v.valveLengthCurrent, 1.0);
        EXPECT_LT (v.valveLengthCurrent, std::exp2 (5.0 / 12.0));
        ASSERT_TRUE (v.Glide());
        ++updates;
    }
    EXPECT_EQ (v.valveF, 1.0);
    EXPECT_EQ (v.valveGb, 0.0);
    EXPECT_NEAR (v.highModeGain, 3.23 / 1.055, 1e-12);
    EXPECT_NEAR (updates * 16.0 / 48000.0, std::log (1e-4) * -0.0042, 0.001);
    EXPECT_FALSE (v.Glide());
}
