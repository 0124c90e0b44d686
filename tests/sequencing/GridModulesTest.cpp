// The step-grid modules under a fake transport (120 beats a minute, 48 kHz, 128-frame blocks): the grid's saved
// text, the step clock and bar-start pattern switch, and the notes of the Sequencer, the Arpeggiator and the Shredder.
#include "modules/sequencing/ArpeggiatorModule.h"
#include "modules/sequencing/SequencerModule.h"
#include "modules/sequencing/ShredderModule.h"

#include "state/ByteBuffer.h"
#include "tests/sequencing/GridRig.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
    using SequencerRig = GridRig<SequencerProcessor>;
    using ArpeggiatorRig = GridRig<ArpeggiatorProcessor>;
    using ShredderRig = GridRig<ShredderProcessor>;

    // Gives only the module's own settings, without the host wrapper, so the result can be handed
    // straight to a rig's constructor as the text to load.
    std::string GridText (SkelmorModule& module)
    {
        ByteBuffer writer;
        EXPECT_TRUE (module.SaveSettings (writer));
        int32_t depth = 0;
        return FormatIndentedText (writer, depth);
    }

    // A "grid" line of four patterns; pattern 0 is given, the others are empty lists.
    std::string GridSetting (const std::string& firstPattern, int32_t patterns = 4)
    {
        // A pattern count other than 4 builds a grid the loader must refuse. LoadingTheGrid passes
        // 3 for that.
        std::string text = "grid : [ " + firstPattern;
        for (int32_t p = 1; p < patterns; ++p)
            text += ", [ ]";
        return text + " ]\n";
    }

    // Pattern text of the given rows, the first row's cells as given and the other rows all zero.
    std::string PatternText (int32_t rows, const std::string& firstRowCells)
    {
        // The cells are pasted in unchecked, so a caller can give too few, too many or unreadable
        // values; a row count other than the module's own gives a pattern of the wrong size.
        std::string text = "[ [" + firstRowCells + "]";
        for (int32_t r = 1; r < rows; ++r)
            text += ", [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
        return text + " ]";
    }

    // Needed by the Arpeggiator and Shredder tests because those modules start with cells already
    // set in pattern 0, which would sound beside the cells a test adds. Patterns other than the
    // given one keep their cells.
    void ClearPattern (auto& module, int32_t pattern)
    {
        for (int32_t r = 0; r < module.rows; ++r)
            for (int32_t s = 0; s < module.steps; ++s)
                module.SetEditCell (pattern, r, s, 0);
    }
}

TEST (GridTemplate, AFreshSequencerSavesFourPatternsOfFifteenEmptyRows)
{
    SequencerRig rig;
    const std::string row = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
    std::string pattern = "[ \n";
    for (int32_t r = 0; r < 15; ++r)
        pattern += row + (r < 14 ? ",\n" : "\n");
    // The comparison is on the exact text, so a change of spacing or line breaks in the formatter
    // fails here as well as a change of the grid. A comma follows rows 0 to 13 and none follows
    // row 14.
    const std::string expected = "grid : [ \n" + pattern + "],\n" + pattern + "],\n" + pattern + "],\n" + pattern + "]\n]\n";
    EXPECT_EQ (GridText (rig.processor->GetSequencer()), expected);

    // What is saved loads back.
    rig.processor->GetSequencer().SetEditCell (3, 14, 15, 2);
    // A value above the loudnesses a click can reach is stored and saved as it is, not clamped.
    rig.processor->GetSequencer().SetEditCell (1, 0, 0, 7);
    const std::string saved = GridText (rig.processor->GetSequencer());
    SequencerRig copy (saved);
    EXPECT_EQ (copy.processor->GetSequencer().EditCell (3, 14, 15), 2);
    EXPECT_EQ (copy.processor->GetSequencer().EditCell (1, 0, 0), 7);
    // Saving the copy again compares the whole grid, not just the two cells read above.
    EXPECT_EQ (GridText (copy.processor->GetSequencer()), saved);
}

// Each case gets a fresh Arpeggiator, so cells that a refused load left alone still show the
// default line.
TEST (GridTemplate, LoadingTheGrid)
{
    struct Case
    {
        const char* what;
        std::string settings;
        bool loads;
        std::vector<int> firstCells;    // row 0 of pattern 0, steps 0..4, over the default line (1 at step 0)
    };
    // 300 keeps its low 8 bits, 300 - 256 = 44, and -1 becomes 255. A wrong count of patterns or
    // rows fails with row 0 untouched, while a row of 17 values fails after its first 16 have been
    // written: a false result does not mean that the grid is unchanged. The short row "0,1"
    // overwrites the default 1 at step 0.
    const Case cases[] = {
        { "low 8 bits, and a word as 0", GridSetting (PatternText (5, "300,-1,abc,9")), true, { 44, 255, 0, 9, 0 } },
        { "a short row sets its first steps", GridSetting (PatternText (5, "0,1")), true, { 0, 1, 0, 0, 0 } },
        { "three patterns", GridSetting (PatternText (5, "0,1"), 3), false, { 1, 0, 0, 0, 0 } },
        { "a pattern of four rows", GridSetting (PatternText (4, "0,1")), false, { 1, 0, 0, 0, 0 } },
        { "17 values: the first 16 are kept", GridSetting (PatternText (5, "0,2,0,2,0,2,0,2,0,2,0,2,0,2,0,2,0")),
          false, { 0, 2, 0, 2, 0 } },
        { "other keys are skipped", "colour : 3\n" + GridSetting (PatternText (5, "0,1")), true, { 0, 1, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        ArpeggiatorRig rig;
        auto& arpeggiator = rig.processor->GetArpeggiator();
        // The settings are wrapped in a host node because LoadState takes the parsed node, not
        // bare settings text.
        const std::string text = "host 6 : M\n{\n" + c.settings + "}\n";
        // The parser is given pointers to both the text and the pool, so both are declared in this
        // scope and outlive the load.
        TextTreePool pool;
        TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
        LoadData state;
        state.state = parser.ParseNode (nullptr);
        ASSERT_NE (state.state, nullptr) << c.what;
        EXPECT_EQ (arpeggiator.LoadState (state), c.loads) << c.what;
        std::vector<int> cells;
        for (int32_t s = 0; s < 5; ++s)
            cells.push_back (arpeggiator.EditCell (0, 0, s));
        EXPECT_EQ (cells, c.firstCells) << c.what;
    }
}

TEST (GridTemplate, AnEmptyPatternListLeavesThePatternAsItWas)
{
    // Here pattern 0 is an empty list too. An empty list is accepted as "no change", unlike a list
    // of four rows, which makes the load fail.
    ArpeggiatorRig rig (GridSetting ("[ ]"));
    // The default line is still there.
    EXPECT_EQ (rig.processor->GetArpeggiator().EditCell (0, 4, 4), 1);
    EXPECT_EQ (rig.processor->GetArpeggiator().EditCell (0, 3, 13), 1);
}

TEST (GridTemplate, StepEventsFollowTheTransport)
{
    // Row 7 sounds at step 2 only (root key 48, loudness 42).
    struct Case
    {
        const char* what;
        // Each pair is whether the transport plays and its beat; one block is run for each pair
        // and gives one entry in voices.
        std::vector<std::pair<bool, double>> transport;
        std::vector<int> voices;
    };
    // Step 2 covers beats 0.5 up to 0.75. Beat 1.6 lies in step 6, so going to 0.6 lands in step 2
    // by a backward jump and stays silent, while going to 0.4 lands in step 1 and lets step 2
    // start normally at 0.5. In the pre-roll, -3.5 would wrap to beat 0.5 of a four-beat bar, so a
    // missing check for negative beats would sound the row there.
    const Case cases[] = {
        { "starting inside a step is an event", { { false, 0.6 }, { true, 0.6 }, { true, 0.61 } }, { 0, 1, 1 } },
        { "a backward jump into the step is not", { { true, 1.6 }, { true, 0.6 }, { true, 0.7 } }, { 0, 0, 0 } },
        { "the step after a jump is", { { true, 1.6 }, { true, 0.4 }, { true, 0.5 } }, { 0, 0, 1 } },
        { "a pre-roll makes no event", { { true, -3.5 }, { true, -3.4 }, { true, -0.01 }, { true, 0.5 } }, { 0, 0, 0, 1 } },
        { "stopping ends the note", { { true, 0.5 }, { false, 0.55 } }, { 1, 0 } },
    };
    for (const auto& c : cases)
    {
        SequencerRig rig;
        rig.processor->GetSequencer().SetEditCell (0, 7, 2, 1);
        rig.Idle();
        std::vector<int> voices;
        for (const auto& [playing, beat] : c.transport)
        {
            rig.api.Set (playing, beat);
            const auto& out = rig.Run (rig.silence);
            // When the module hands back the input frame itself, it has made no voices of its own,
            // so that counts as 0.
            voices.push_back (&out == &rig.silence ? 0 : out.count);
        }
        EXPECT_EQ (voices, c.voices) << c.what;
    }
}

TEST (GridTemplate, APatternChosenMidBarComesIntoForceAtTheBarStart)
{
    SequencerRig rig;
    auto& sequencer = rig.processor->GetSequencer();
    // The two patterns differ in both row and value, so the key and the strike each tell which
    // pattern is sounding.
    sequencer.SetEditCell (0, 7, 0, 1);
    sequencer.SetEditCell (2, 9, 0, 2);
    rig.Idle();
    // A step lasts 46.875 blocks: a quarter beat is 0.125 s, or 6000 samples, in blocks of 128.
    // Step 16, the next bar start, is therefore block 750.
    const int32_t nextBar = FirstBlockOfStep (16);
    for (int32_t b = 0; b < nextBar; ++b)
    {
        // Block 300 lies in step 6 (300 / 46.875 = 6.4), well inside the bar. The parameter runs
        // from 0 to 1 over patterns 0 to 3, so 2/3 chooses pattern 2.
        if (b == 300)
            StoreModulationValue (rig.api.own[1], 2.0f / 3.0f);
        const auto& out = rig.Play (b);
        EXPECT_EQ (sequencer.CurrentPattern(), 0) << b;
        if (b == 0)
            EXPECT_EQ (out.voices[0].key, 48);
    }
    EXPECT_EQ (sequencer.NextPattern(), 2);
    const auto& out = rig.Play (nextBar);
    EXPECT_EQ (sequencer.CurrentPattern(), 2);
    // The switch leaves the parameter at the chosen value.
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&rig.api.own[1], 0.0f), 2.0f / 3.0f);
    ASSERT_EQ (out.count, 1);
    // Row 7 is the root, 48, and row 9 lies two major scale degrees above it, which is 4
    // semitones.
    EXPECT_EQ (out.voices[0].key, 48 + 4);
    EXPECT_EQ (out.voices[0].strike, 84.0f);
}

TEST (Sequencer, RowKeysOfEachMode)
{
    struct Case
    {
        int32_t pitch;
        int32_t mode;
        int32_t row;
        int32_t key;
    };
    // Row 7 plays 48 + pitch in the scale modes, so pitch 2 gives 50, with rows 0 and 14 an octave
    // below and above. Minor row 9 is two degrees up, 50 + 3 = 53. Chromatic rows are semitones
    // around the same centre: row 0 is 50 - 7 = 43 and row 14 is 50 + 7 = 57. The drum map ignores
    // the pitch: row 8 is 42 for both 2 and 11.
    const Case cases[] = {
        { 2, SequencerModule::major, 0, 38 },       { 2, SequencerModule::major, 7, 50 },
        { 2, SequencerModule::major, 14, 62 },      { 2, SequencerModule::minor, 9, 53 },
        { 2, SequencerModule::chromatic, 0, 43 },   { 2, SequencerModule::chromatic, 14, 57 },
        { 2, SequencerModule::drumMap, 8, 42 },     { 11, SequencerModule::drumMap, 8, 42 },
        { 0, SequencerModule::major, 6, 47 },       { 0, SequencerModule::minor, 12, 56 },
    };
    SequencerRig rig;
    auto& sequencer = rig.processor->GetSequencer();
    for (const auto& c : cases)
    {
        sequencer.SetPitch (c.pitch);
        sequencer.SetMode (c.mode);
        EXPECT_EQ (sequencer.RowKey (c.row), c.key) << c.pitch << " " << c.mode << " " << c.row;
    }
}

TEST (Sequencer, OneTiedNoteFromTheBlockCrossingBeatZeroToTheOneCrossingBeatOne)
{
    SequencerRig rig;
    for (int32_t s = 0; s < 4; ++s)
        rig.processor->GetSequencer().SetEditCell (0, 7, s, 1);
    rig.Idle();
    const int32_t end = FirstBlockOfStep (4);
    // Four steps are 4 * 46.875 = 187.5 blocks, and the first block at or past that point is 188.
    // The assertion pins the rig's own arithmetic before the loop relies on it.
    ASSERT_EQ (end, 188);
    int32_t nid = 0;
    for (int32_t b = 0; b < end + 20; ++b)
    {
        const auto& out = rig.Play (b);
        if (b >= end)
        {
            EXPECT_EQ (out.count, 0) << b;
            continue;
        }
        ASSERT_EQ (out.count, 1) << b;
        const auto& voice = out.voices[0];
        EXPECT_EQ (voice.key, 48);
        EXPECT_EQ (voice.strike, 42.0f);
        // The age grows by one in every block from 1, so a restrike at a step boundary would show
        // here as well as in the id.
        EXPECT_EQ (voice.age, b + 1);
        nid = b == 0 ? voice.nid : nid;
        EXPECT_EQ (voice.nid, nid);
        // The history starts at 0.5 brightness and moves to loudness / 127.
        EXPECT_FLOAT_EQ (voice.NewestBrightness(), 42.0f / 127.0f);
        // Only in block 0 is the entry before the newest one still the starting value.
        if (b == 0)
            EXPECT_FLOAT_EQ (HistoryValue (voice.brightness, voice.brightnessHead, 1), 0.5f);
    }
}

TEST (Sequencer, CellValuesAndTies)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> cells;    // row 7, steps 0..15
        std::vector<float> strikes;    // per step over two bars, 0 for no note
        std::vector<int> newNote;      // whether the step's voice is a new note
    };
    const std::vector<uint8_t> allTwo (16, 2);
    // Equal neighbours tie, so the second 1 keeps its voice, while the change from 1 to 2 strikes
    // a new note. Cells 1 and 2 strike at 42 and 84; 3 gives 127 rather than 126.
    const Case cases[] = {
        { "1, 1, 2", { 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
          { 42, 42, 84, 0 }, { 1, 0, 1, 0 } },
        { "a loaded 3 is loudest", { 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, { 127, 0 }, { 1, 0 } },
    };
    for (const auto& c : cases)
    {
        SequencerRig rig;
        for (int32_t s = 0; s < 16; ++s)
            rig.processor->GetSequencer().SetEditCell (0, 7, s, c.cells[(size_t) s]);
        rig.Idle();
        int32_t nid = 0;
        // Only the steps listed in strikes are played, and only the first block of each, which is
        // enough for the step clock to see each step in turn.
        for (size_t s = 0; s < c.strikes.size(); ++s)
        {
            const auto& out = rig.Play (FirstBlockOfStep ((int32_t) s));
            if (c.strikes[s] == 0.0f)
            {
                EXPECT_EQ (out.count, 0) << c.what << " step " << s;
                continue;
            }
            ASSERT_EQ (out.count, 1) << c.what << " step " << s;
            EXPECT_EQ (out.voices[0].strike, c.strikes[s]) << c.what << " step " << s;
            // The id is compared with that of the last step that sounded; the starting 0 stands
            // for no earlier note, so the first note counts as new.
            EXPECT_EQ (out.voices[0].nid != nid, c.newNote[s] != 0) << c.what << " step " << s;
            nid = out.voices[0].nid;
        }
    }

    // A row of 2 in every step never ends while the transport runs; after a stop and a restart it does not sound
    // again, as its start step equals the step before.
    SequencerRig rig;
    auto& sequencer = rig.processor->GetSequencer();
    // Only step 0 is set before the first block, so that it differs from the empty step 15 before
    // it and starts a note. With the whole row filled beforehand there would be no difference and
    // nothing would sound. The remaining steps are filled once the note is running.
    sequencer.SetEditCell (0, 7, 0, 2);
    rig.Idle();
    const int32_t nid = rig.Play (0).voices[0].nid;
    for (int32_t s = 1; s < 16; ++s)
        sequencer.SetEditCell (0, 7, s, 2);
    // Strides of 7 blocks are far shorter than a step, so no step is skipped. The run up to step
    // 40 is two and a half bars, so the tie is also checked across two bar starts.
    for (int32_t b = 1; b < FirstBlockOfStep (40); b += 7)
    {
        const auto& out = rig.Play (b);
        ASSERT_EQ (out.count, 1) << b;
        EXPECT_EQ (out.voices[0].nid, nid);
    }
    rig.api.Set (false, 1.0);
    rig.Run (rig.silence);
    EXPECT_EQ (rig.Play (300).count, 0);
    // Step 32 is a bar start, which does not strike a tied row again either.
    EXPECT_EQ (rig.Play (FirstBlockOfStep (32)).count, 0);
}

TEST (Sequencer, NineRowsInOneStepGiveEightVoicesAndUseNineIds)
{
    SequencerRig rig;
    for (int32_t r = 0; r < 9; ++r)
        rig.processor->GetSequencer().SetEditCell (0, r, 0, 1);
    rig.Idle();
    // The id counter is shared by the whole program, so only the difference is meaningful. The
    // ninth row takes an id although there is no voice left for it.
    const int32_t before = NextNoteId.load();
    const auto& out = rig.Play (0);
    EXPECT_EQ (out.count, 8);
    EXPECT_EQ (NextNoteId.load() - before, 9);
    std::set<int32_t> keys;
    for (int32_t v = 0; v < out.count; ++v)
        keys.insert (out.voices[v].key);
    // Eight different keys show that no row took two voices.
    EXPECT_EQ (keys.size(), 8u);
}

TEST (Sequencer, SwitchedOffTheIncomingNotesPass)
{
    SequencerRig rig;
    rig.processor->GetSequencer().SetEditCell (0, 7, 0, 1);
    rig.Idle();
    SkelmorFrame held = HeldNotes ({ 40.0f }, 1);
    // Frames are compared by address: switched on, the module answers with its own frame; switched
    // off, it hands back the very frame it was given.
    EXPECT_NE (&rig.Play (0, held), &held);
    StoreModulationValue (rig.api.own[0], 0.0f);
    EXPECT_EQ (&rig.Play (1, held), &held);
    // Block 2 still lies in step 0, whose start was block 0, so the note struck there is not
    // resumed. A count of 0 also shows that the held input note no longer passes.
    StoreModulationValue (rig.api.own[0], 1.0f);
    // Back on, only cells that differ from their previous step start.
    EXPECT_EQ (rig.Play (2, held).count, 0);
}

TEST (Arpeggiator, TheDefaultLineOverAHeldChord)
{
    ArpeggiatorRig rig;
    SkelmorFrame chord = HeldNotes ({ 48.0f, 52.0f, 55.0f }, 1);
    std::vector<int32_t> keys;
    std::set<int32_t> ids;
    for (int32_t s = 0; s < 16; ++s)
    {
        const int32_t first = FirstBlockOfStep (s);
        for (int32_t b = first; b < FirstBlockOfStep (s + 1); ++b)
        {
            const auto& out = rig.Play (b, chord);
            // From the second block on the chord is held rather than newly struck, so the changes
            // of key come from the steps and not from new input notes.
            for (int32_t v = 0; v < chord.count; ++v)
                chord.voices[v].age = 2;
            ASSERT_EQ (out.count, 1) << b;
            if (b == first)
            {
                keys.push_back (out.voices[0].key);
                ids.insert (out.voices[0].nid);
                EXPECT_EQ (out.voices[0].age, 1);
            }
        }
    }
    // Rows 0 to 2 are the held notes from the lowest up; rows 3 and 4 are the second and third an
    // octave higher, 52 + 12 = 64 and 55 + 12 = 67. The line climbs from row 0 to row 4 and back,
    // in eight steps.
    EXPECT_EQ (keys, (std::vector<int32_t> { 48, 52, 55, 64, 67, 64, 55, 52, 48, 52, 55, 64, 67, 64, 55, 52 }));
    // Neighbouring steps use different rows, so each of the 16 steps strikes its own note.
    EXPECT_EQ (ids.size(), 16u);
}

TEST (Arpeggiator, RowsNameHeldNotesAndOctaves)
{
    struct Case
    {
        std::initializer_list<float> held;
        std::vector<int32_t> keys;    // rows 0..4
    };
    // The held notes are sorted first: 47 and 40 give 40, 47, then 52 and 59 an octave up and 64
    // two octaves up. One note fills every row without octaves. With four, row 4 is the third note
    // an octave up, 50 + 12 = 62. With five or more, the lowest five are used, and seven held
    // notes give no sound at all.
    const Case cases[] = {
        { { 47.0f, 40.0f }, { 40, 47, 52, 59, 64 } },
        { { 45.0f }, { 45, 45, 45, 45, 45 } },
        { { 40.0f, 45.0f, 50.0f, 55.0f }, { 40, 45, 50, 55, 62 } },
        { { 40.0f, 45.0f, 50.0f, 55.0f, 59.0f, 64.0f }, { 40, 45, 50, 55, 59 } },
        { { 40.0f, 45.0f, 50.0f, 55.0f, 59.0f, 64.0f, 69.0f }, { 0, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        ArpeggiatorRig rig;
        SkelmorFrame held = HeldNotes (c.held, 1);
        std::vector<int32_t> keys;
        // The default line visits rows 0 to 4 in steps 0 to 4, so playing those steps reads the
        // rows in order.
        for (int32_t s = 0; s < 5; ++s)
        {
            const auto& out = rig.Play (FirstBlockOfStep (s), held);
            // A 0 stands for any output that is not exactly one voice.
            keys.push_back (out.count == 1 ? out.voices[0].key : 0);
        }
        EXPECT_EQ (keys, c.keys);
    }
}

TEST (Arpeggiator, HoldsRestsAndBends)
{
    // Step 4 has row 1, step 5 row 2; after the bar start row 1 is also made active at step 5, so the note of row 1
    // goes on through step 5. Step 7 is empty: a rest; step 8 starts again.
    ArpeggiatorRig rig;
    auto& arpeggiator = rig.processor->GetArpeggiator();
    ClearPattern (arpeggiator, 0);
    // The row of each step, with -1 for a rest.
    const int32_t line[16] = { 0, 1, 2, 3, 1, 2, 3, -1, 0, 1, 2, 3, 4, 3, 2, 1 };
    for (int32_t s = 0; s < 16; ++s)
        if (line[s] >= 0)
            arpeggiator.SetEditCell (0, line[s], s, 1);
    rig.Idle();
    SkelmorFrame held = HeldNotes ({ 40.0f, 45.0f, 50.0f, 52.4f }, 1);
    EXPECT_EQ (rig.Play (0, held).count, 1);
    arpeggiator.SetEditCell (0, 1, 5, 1);
    int32_t stepFourId = 0;
    for (int32_t b = 1; b < FirstBlockOfStep (9); ++b)
    {
        const auto& out = rig.Play (b, held);
        if (b == FirstBlockOfStep (3))
        {
            // The bent note keeps its pitch for the whole step, its key rounded.
            ASSERT_EQ (out.count, 1);
            EXPECT_EQ (out.voices[0].key, 52);
            EXPECT_FLOAT_EQ (out.voices[0].NewestPitch(), 52.4f);
        }
        if (b == FirstBlockOfStep (4))
            stepFourId = out.voices[0].nid;
        // The first and last block of step 5 are both checked, so the hold must last the whole
        // step. Key 45 is the second held note, row 1; moving on to row 2 would give 50.
        if (b == FirstBlockOfStep (5) || b == FirstBlockOfStep (6) - 1)
        {
            ASSERT_EQ (out.count, 1);
            EXPECT_EQ (out.voices[0].nid, stepFourId);
            EXPECT_EQ (out.voices[0].key, 45);
        }
        if (b == FirstBlockOfStep (7))
            EXPECT_EQ (out.count, 0);
        if (b == FirstBlockOfStep (8))
        {
            ASSERT_EQ (out.count, 1);
            EXPECT_EQ (out.voices[0].key, 40);
        }
    }
    // Releasing every note ends the voice at once, inside a step.
    SkelmorFrame none;
    EXPECT_EQ (rig.Play (FirstBlockOfStep (9), none).count, 0);
}

TEST (Arpeggiator, SwitchedOffTheInputPassesAndTheVoiceGoesOn)
{
    ArpeggiatorRig rig;
    SkelmorFrame held = HeldNotes ({ 40.0f }, 1);
    const int32_t nid = rig.Play (0, held).voices[0].nid;
    StoreModulationValue (rig.api.own[0], 0.0f);
    for (int32_t b = 1; b < 10; ++b)
        EXPECT_EQ (&rig.Play (b, held), &held);
    StoreModulationValue (rig.api.own[0], 1.0f);
    const auto& out = rig.Play (10, held);
    ASSERT_EQ (out.count, 1);
    EXPECT_EQ (out.voices[0].nid, nid);
    // Age 1 in block 0 grows to 11 in block 10, so the voice was counted on through the nine
    // blocks in which the input passed. Here the switch only changes which frame is handed out,
    // unlike in the Sequencer, whose note is lost.
    EXPECT_EQ (out.voices[0].age, 11);
}

TEST (Shredder, ScaleChoiceAndDegrees)
{
    // Key C major; the figure's degree in every step, and the held note.
    struct Case
    {
        int32_t row;
        float note;
        int32_t sounds;
    };
    // Row 7 plays the held note itself and each row away from it is one scale degree: row 9 takes
    // 64 up two degrees to 67, row 6 takes 60 down one to 59, and row 14 is seven degrees, an
    // octave, from 57 to 69. The held pitch is rounded first, so 52.4 gives 52 and 52.6 gives 53.
    const Case cases[] = {
        { 9, 64.0f, 67 }, { 9, 60.0f, 64 }, { 6, 60.0f, 59 }, { 6, 64.0f, 62 }, { 14, 57.0f, 69 }, { 7, 52.4f, 52 },
        { 7, 52.6f, 53 },
    };
    for (const auto& c : cases)
    {
        ShredderRig rig;
        auto& shredder = rig.processor->GetShredder();
        ClearPattern (shredder, 0);
        // The same row in every step leaves the result independent of the step being played.
        for (int32_t s = 0; s < 16; ++s)
            shredder.SetEditCell (0, c.row, s, 1);
        rig.Idle();
        SkelmorFrame held = HeldNotes ({ c.note }, 1);
        const auto& out = rig.Play (0, held);
        ASSERT_EQ (out.count, 1) << c.row << " " << c.note;
        EXPECT_EQ (out.voices[0].key, c.sounds) << c.row << " " << c.note;
    }
    // One bit for each semitone above C: bits 0, 2, 4, 5, 7, 9 and 11 are set.
    const uint32_t cMajor = 0xab5;
    EXPECT_EQ (ShredderModule::ChooseScale (64, cMajor), 1);
    EXPECT_EQ (ShredderModule::ChooseScale (60, cMajor), 0);
}

TEST (Shredder, ABendAcrossASemitoneRestrikesAndAKeyChangeSilences)
{
    ShredderRig rig;
    std::vector<NoteRow> rows;
    const float bend[] = { 50.0f, 50.3f, 50.6f, 50.8f };
    // One held note with the same id and a growing age in each block; only its pitch moves, so a
    // second strike can come only from the bend.
    for (int32_t b = 0; b < 4; ++b)
        rows.push_back ({ b, 1, b + 1, 2, 50, bend[b], 60.0f, 60.0f });
    std::vector<int32_t> keys;
    std::set<int32_t> ids;
    for (int32_t b = 0; b < 4; ++b)
    {
        SkelmorFrame in = ScriptedFrame (rows, b);
        const auto& out = rig.Play (b, in);
        ASSERT_EQ (out.count, 1);
        keys.push_back (out.voices[0].key);
        ids.insert (out.voices[0].nid);
    }
    // 50.3 still rounds to 50, while 50.6 rounds to 51 and strikes again in block 2. 50.8 rounds
    // to the same key and keeps that voice, which makes two ids in all.
    EXPECT_EQ (keys, (std::vector<int32_t> { 50, 50, 51, 51 }));
    EXPECT_EQ (ids.size(), 2u);

    rig.processor->GetShredder().SetPitch (2);
    SkelmorFrame still = ScriptedFrame (rows, 3);
    // Any age above 1 marks the note as still held, not newly struck, so the silence after the key
    // change is not broken by a new note.
    still.voices[0].age = 5;
    EXPECT_EQ (rig.Play (4, still).count, 0);
    EXPECT_EQ (rig.Play (5, still).count, 0);
}

TEST (Shredder, FollowsAtMostSixteenVoicesNeverOneIdTwice)
{
    ShredderRig rig;
    SkelmorFrame crowd;
    // Sixteen voices share ten ids, 1 + i % 10, so the last six repeat ids 1 to 6 and must not be
    // followed a second time.
    for (int32_t i = 0; i < 16; ++i)
        crowd.voices[crowd.count++] = ScriptedVoice ({ 0, 1 + i % 10, 1, -1, 40 + i, 40.0f + (float) i, 60.0f, 60.0f });
    rig.Play (0, crowd);
    EXPECT_EQ (rig.processor->GetShredder().Followed().count, 10);
    // The same ids announced as new again, with six more.
    for (int32_t i = 0; i < 16; ++i)
        crowd.voices[i].nid = 1 + i;
    // The ages stay at 1, so the whole crowd claims to be new in each of the three blocks, and the
    // limits must hold every time.
    for (int32_t b = 1; b < 4; ++b)
    {
        const auto& out = rig.Play (b, crowd);
        const auto& followed = rig.processor->GetShredder().Followed();
        EXPECT_LE (followed.count, 16);
        const auto ids = NoteIds (followed);
        // A set drops duplicates, so equal sizes mean that no id is followed twice.
        EXPECT_EQ (std::set<int32_t> (ids.begin(), ids.end()).size(), ids.size());
        EXPECT_LE (out.count, 8);
    }
}

TEST (Shredder, SwitchedOffTheIncomingFramePassesAndTheFigureGoesOn)
{
    ShredderRig rig;
    SkelmorFrame held = HeldNotes ({ 60.0f }, 1);
    const auto& first = rig.Play (0, held);
    ASSERT_EQ (first.count, 1);
    const int32_t nid = first.voices[0].nid;
    held.voices[0].age = 2;
    StoreModulationValue (rig.api.own[0], 0.0f);
    EXPECT_EQ (&rig.Play (1, held), &held);
    StoreModulationValue (rig.api.own[0], 1.0f);
    const auto& out = rig.Play (2, held);
    ASSERT_EQ (out.count, 1);
    // The same id after the switch is back on shows that the figure kept running while the input
    // passed.
    EXPECT_EQ (out.voices[0].nid, nid);
    EXPECT_EQ (out.voices[0].key, 60);
}

TEST (GridModules, NoteProcessingAllocatesNothing)
{
    // The rigs, the cells and the chord are prepared before counting begins, so allocations made
    // in building them are not counted.
    SequencerRig sequencer;
    ArpeggiatorRig arpeggiator;
    ShredderRig shredder;
    for (int32_t r = 0; r < 15; ++r)
        for (int32_t s = r % 2; s < 16; s += 2)
        {
            sequencer.processor->GetSequencer().SetEditCell (0, r, s, 1);
            shredder.processor->GetShredder().SetEditCell (0, r, s, 1);
        }
    SkelmorFrame chord = HeldNotes ({ 40.0f, 45.0f, 50.0f, 55.0f, 59.0f, 64.0f, 67.0f, 71.0f }, 1);
    AudioThreadAllocations::Reset();
    {
        // The inner scope ends the counted stretch before the total is read.
        AudioThreadAllocations::ScopedAudioThread audioThread;
        // 800 blocks are just over 17 steps, so the run also passes the bar start at block 750.
        for (int32_t b = 0; b < 800; ++b)
        {
            sequencer.Play (b, chord);
            arpeggiator.Play (b, chord);
            shredder.Play (b, chord);
            // After every hundredth block the ages go back to 1, so the chord is announced as new
            // again and the handling of new notes is measured too.
            for (int32_t v = 0; v < chord.count; ++v)
                chord.voices[v].age = b % 100 == 99 ? 1 : chord.voices[v].age + 1;
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
