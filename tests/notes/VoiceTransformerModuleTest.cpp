/*
 * Plays scripted note frames through a small module with a fixed shift and compares the frames it
 * returns with the rows that went in. ComputeVoiceShift alters the key of a copy, on which the
 * admission of a new note depends, while TransformVoice writes the shifted values into the held
 * voice. The module holds its voices from one ProcessNotes call to the next, so frames must be
 * played in order and each run builds a new module.
 */
#include "modules/notes/VoiceTransformerModule.h"

#include "tests/notes/NoteTestAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    // Shifts every note by a fixed number of semitones while switched on.
    class ShiftingModule final : public VoiceTransformerModule
    {
    public:
        ShiftingModule (ModuleAPI& api, int32_t semitones) : VoiceTransformerModule (api), shift (semitones) {}

    private:
        void ComputeVoiceShift (bool on, const SkelmorFrame::Voice&, SkelmorFrame::Voice& copy) override
        {
            if (on)
                copy.key += shift;
        }
        void TransformVoice (bool on, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& held, float) override
        {
            // Switched off, the shift is 0 but the call is still made: the held voice has to
            // follow the input's pitch and pressure either way.
            ApplyShift (input, held, on ? (float) shift : 0.0f);
        }

        int32_t shift;
    };
}

TEST (VoiceTransformerModule, ShiftsHeldCopiesAndFollowsTheInputById)
{
    for (const bool on : { true, false })
    {
        NoteTestAPI api;
        ShiftingModule module (api, 12);
        // Parameter 0 is the switch: 1.0 turns it on, while 0.5 still counts as off.
        api.Set (0, on ? 1.0f : 0.5f);
        const NoteRow rows[] = {
            { 0, 1, 1, 0, 40, 40.2f, 2000.0f, 90.0f },
            { 0, 2, 1, 1, 126, 126.0f, 50.0f, 50.0f },
            { 1, 1, 2, 0, 40, 41.0f, 0.1f, 90.0f },
        };
        SkelmorFrame input = ScriptedFrame (rows, 0);
        const SkelmorFrame* out = module.ProcessNotes (&input);
        const float shift = on ? 12.0f : 0.0f;
        // Shifted to 138, the second note is refused; unshifted it passes.
        EXPECT_EQ (NoteIds (*out), (on ? std::vector<int32_t> { 1 } : std::vector<int32_t> { 1, 2 }));
        EXPECT_EQ (out->voices[0].key, 40 + (int32_t) shift);
        EXPECT_EQ (out->voices[0].age, 1);
        EXPECT_FLOAT_EQ (out->voices[0].NewestPitch(), 40.2f + shift);
        // Pressure is limited on its way through: 2000 comes out as 1000 here, and 0.1 comes out
        // as 1 in the next block.
        EXPECT_FLOAT_EQ (out->voices[0].NewestPressure(), 1000.0f);

        input = ScriptedFrame (rows, 1);
        out = module.ProcessNotes (&input);
        EXPECT_EQ (NoteIds (*out), std::vector<int32_t> { 1 });
        EXPECT_EQ (out->voices[0].age, 2);
        EXPECT_FLOAT_EQ (out->voices[0].NewestPitch(), 41.0f + shift);
        EXPECT_FLOAT_EQ (out->voices[0].NewestPressure(), 1.0f);

        // A held note lasts only while its id is in the input, so an empty frame leaves none.
        input = SkelmorFrame {};
        EXPECT_EQ (module.ProcessNotes (&input)->count, 0);
    }
}

TEST (VoiceTransformerModule, AdmitsEightOfTenNewNotesAndNeverTheLateOnes)
{
    NoteTestAPI api;
    ShiftingModule module (api, 1);
    api.Set (0, 1.0f);
    std::vector<NoteRow> rows;
    // Key 126 shifts to 127 and is admitted; key 1 shifts to 2 likewise.
    rows.push_back ({ 0, 1, 1, -1, 126, 126.0f, 50.0f, 50.0f });
    rows.push_back ({ 0, 2, 1, -1, 1, 1.0f, 50.0f, 50.0f });
    for (int32_t n = 3; n <= 10; ++n)
        rows.push_back ({ 0, n, 1, -1, 50 + n, 50.0f + (float) n, 50.0f, 50.0f });
    // Notes 9 and 10 found no place in the first block and return here at age 2, no longer new, so
    // the same eight ids are expected.
    for (int32_t n = 1; n <= 10; ++n)
        rows.push_back ({ 1, n, 2, -1, 50, 50.0f, 50.0f, 50.0f });

    SkelmorFrame input = ScriptedFrame (rows, 0);
    EXPECT_EQ (NoteIds (*module.ProcessNotes (&input)), (std::vector<int32_t> { 1, 2, 3, 4, 5, 6, 7, 8 }));
    EXPECT_EQ (module.HeldFrame().voices[0].key, 127);
    EXPECT_EQ (module.HeldFrame().voices[1].key, 2);
    input = ScriptedFrame (rows, 1);
    EXPECT_EQ (NoteIds (*module.ProcessNotes (&input)), (std::vector<int32_t> { 1, 2, 3, 4, 5, 6, 7, 8 }));
}
