/*
 * Drives the held-voice functions on one frame that the test owns: voices enter through
 * `AdmitHeldVoice`, and `FollowHeldVoices` then updates or removes them by comparing ids with the
 * next input frame. The scripted rows give block, id, age, string, key and pitch first, and string
 * -1 means none. The last test covers the key names separately.
 */
#include "modules/notes/HeldVoices.h"
#include "modules/framework/PitchNames.h"

#include "tests/support/NoteFrameScript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST (HeldVoices, FollowingUpdatesByIdClampsAndDropsEndedNotesInOrder)
{
    SkelmorFrame held;
    const NoteRow rows[] = {
        { 0, 1, 1, 0, 40, 40.0f, 50.0f, 50.0f },
        { 0, 2, 1, 1, 45, 45.0f, 60.0f, 60.0f },
        { 0, 3, 1, 2, 50, 50.0f, 70.0f, 70.0f },
        // Note 2 ends; note 3 bends far down and presses beyond the limit.
        { 1, 3, 2, 2, 50, -4.0f, 5000.0f, 70.0f },
        { 1, 1, 2, 0, 40, 40.5f, 0.2f, 50.0f },
    };
    const SkelmorFrame first = ScriptedFrame (rows, 0);
    for (int32_t i = 0; i < first.count; ++i)
        ASSERT_TRUE (AdmitHeldVoice (held, first.voices[i]));

    // Block 1 lists note 3 before note 1, yet the held order stays as admitted. Pitch -4 is raised
    // to 1, and pressures 5000 and 0.2 are brought to 1000 and 1.
    FollowHeldVoices (held, ScriptedFrame (rows, 1));
    EXPECT_EQ (NoteIds (held), (std::vector<int32_t> { 1, 3 }));
    EXPECT_EQ (held.voices[0].age, 2);
    EXPECT_FLOAT_EQ (held.voices[0].NewestPitch(), 40.5f);
    EXPECT_FLOAT_EQ (held.voices[0].NewestPressure(), 1.0f);
    EXPECT_FLOAT_EQ (held.voices[1].NewestPitch(), 1.0f);
    EXPECT_FLOAT_EQ (held.voices[1].NewestPressure(), 1000.0f);
    // The held copy keeps the strike and key it started with.
    EXPECT_EQ (held.voices[1].key, 50);
    EXPECT_FLOAT_EQ (held.voices[1].strike, 70.0f);

    // An empty frame carries no ids, so every held note ends.
    FollowHeldVoices (held, SkelmorFrame {});
    EXPECT_EQ (held.count, 0);
}

TEST (HeldVoices, ANinthNoteReplacesTheWeakestAndARefusedNoteCutsNothing)
{
    SkelmorFrame held;
    // Notes 4 and 5 tie at 30. The first admission below removes 4 and the second removes 5;
    // survivors move up and the newcomer goes last, which puts note 31 at index 7.
    const float pressures[8] = { 90.0f, 40.0f, 80.0f, 30.0f, 30.0f, 70.0f, 60.0f, 50.0f };
    for (int32_t n = 0; n < 8; ++n)
        ASSERT_TRUE (AdmitHeldVoice (held, ScriptedVoice ({ 0, n + 1, 1, -1, 60, 60.0f, pressures[n], pressures[n] })));

    // Refused: key, string and strike out of range; every held note keeps sounding.
    const NoteRow refused[] = {
        { 0, 20, 1, -1, 1, 1.0f, 50.0f, 50.0f },
        { 0, 21, 1, -1, 128, 128.0f, 50.0f, 50.0f },
        { 0, 22, 1, 6, 60, 60.0f, 50.0f, 50.0f },
        { 0, 23, 1, -1, 60, 60.0f, 10001.0f, 50.0f },
        { 0, 24, 1, -1, 60, 60.0f, NAN, 50.0f },
    };
    for (const auto& row : refused)
        EXPECT_FALSE (AdmitHeldVoice (held, ScriptedVoice (row))) << row.nid;
    EXPECT_EQ (held.count, 8);

    // Keys 2 and 127 are admitted, each in place of the weakest (the first of equals goes first).
    EXPECT_TRUE (AdmitHeldVoice (held, ScriptedVoice ({ 0, 30, 1, -1, 2, 2.0f, 100.0f, 100.0f })));
    EXPECT_TRUE (AdmitHeldVoice (held, ScriptedVoice ({ 0, 31, 1, 5, 127, 127.0f, 10000.0f, 100.0f })));
    EXPECT_EQ (NoteIds (held), (std::vector<int32_t> { 1, 2, 3, 6, 7, 8, 30, 31 }));
    EXPECT_FLOAT_EQ (held.voices[7].strike, 10000.0f);
}

TEST (PitchNames, NamesNotesAndTheReelRange)
{
    // Keys 28 to 99 have names. The octave is key / 12 - 1, so 99 gives 8 - 1 = 7 with remainder
    // 3, D#; naturals get a space where the sharp sign would stand.
    const std::pair<int32_t, const char*> cases[] = {
        { 27, "?" }, { 28, "E 1" }, { 40, "E 2" }, { 60, "C 4" }, { 61, "C#4" }, { 99, "D#7" }, { 100, "?" }, { -3, "?" },
    };
    for (const auto& [key, name] : cases)
        EXPECT_EQ (PitchName (key), name) << key;
    EXPECT_STREQ (NoteName (64), "E");
    EXPECT_STREQ (NoteName (59), "B");
}
