// The "Code" module: its note hold, its state and the editor of its program tree.
#include "common/DataFolder.h"
#include "modules/scripting/CodeModule.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // The block text in Rig spells this number out as a literal, so change both together to keep
    // them in agreement.
    constexpr int host = 5;

    // Wires a CodeProcessor to a test API. Members are destroyed in reverse order, so the
    // processor goes before the API it was given and before the pool the parsed state was built
    // with; keep the processor last.
    struct Rig
    {
        // The state is a run of lines, each with its own newline, because the closing brace is
        // appended directly after it. An empty state hands the processor a null tree, so the
        // module starts from its defaults.
        explicit Rig (const std::string& state = {})
        {
            const std::string block = "host 5 : Code\n{\n" + state + "}\n";
            TextTreeParser parser (block.data(), (int32_t) block.size(), &pool);
            LoadData data;
            data.state = state.empty() ? nullptr : parser.ParseNode (nullptr);
            processor = std::make_unique<CodeProcessor> (api, host, data);
            // The sample rate and block size given here set the step of 128000 / 44100 ms that the
            // release test calculates with.
            Code().Prepare (false, 44100, 128);
        }

        CodeModule& Code() { return processor->GetCode(); }
        void Set (int32_t parameter, float value) { api.SetParameterValue (0, parameter, value); }
        SkelmorFrame* Block (SkelmorFrame& in) { return Code().ProcessNotes (&in); }

        TextTreePool pool;
        CabledModuleAPI api { host };
        std::unique_ptr<CodeProcessor> processor;
    };

    // The frame after the next block: voices that started get older.
    void Age (SkelmorFrame& frame)
    {
        // Call it between two blocks for notes that go on sounding. A voice leaves InitVoice with
        // age 1, and the module takes up a note only when it first sees it at that age.
        for (int32_t v = 0; v < frame.count; ++v)
            ++frame.voices[v].age;
    }

    // Appends at the end of the frame without looking at its capacity, so the caller must leave
    // room. The pitch starts exactly on the key: key 60 gives 60.0, on string 1 with brightness
    // 0.4.
    void AddNote (SkelmorFrame& frame, int32_t nid, int32_t key, float pressure)
    {
        InitVoice (frame.voices[frame.count++], nid, key, false, 1, (float) key, pressure, 0.4f);
    }

    // Closes the gap by shifting the later voices down, so their order stays. Taking nid 1 out of
    // { 1, 2 } puts nid 2 at index 0. An nid that is not there leaves the frame as it is.
    void Remove (SkelmorFrame& frame, int32_t nid)
    {
        for (int32_t v = 0; v < frame.count; ++v)
            if (frame.voices[v].nid == nid)
            {
                std::copy (frame.voices + v + 1, frame.voices + frame.count, frame.voices + v);
                --frame.count;
                return;
            }
    }

    bool Holds (const SkelmorFrame& frame, int32_t nid)
    {
        for (int32_t v = 0; v < frame.count; ++v)
            if (frame.voices[v].nid == nid)
                return true;
        return false;
    }

    KeyEvent Key (int32_t code, int32_t character = 0) { return { code, 0, character }; }

    const TextTreeNode& Child (const TextTreeNode& node, int32_t index) { return *node.children[index]; }

    // Returns null when the text cannot be read, so callers check before they dereference. No pool
    // is passed here, unlike in Rig; the caller owns the root.
    std::unique_ptr<TextTreeNode> Parse (const char* text)
    {
        TextTreeParser parser (text, (int32_t) std::strlen (text), nullptr);
        return std::unique_ptr<TextTreeNode> (parser.ParseNode (nullptr));
    }
}

TEST (CodeModule, APianoTypeReleaseDiesAwayOverTheReleaseTime)
{
    // Release 0.5 is 2500 ms; 128 frames at 44.1 kHz are 2.9025 ms.
    const double step = 128000.0 / 44100.0;
    // The pressure falls to a thousandth over the release time, spread evenly over the blocks as a
    // factor. For one block: 2.9025 / 2500 = 0.001161, and 0.001 to that power is 0.99201.
    const double expected = std::pow (0.001, step / 2500.0);
    EXPECT_NEAR (CodeModule::DecayFactor (true, CodeModule::pianoType, 0.5f, step), 0.99201, 5e-6);
    EXPECT_NEAR (CodeModule::DecayFactor (true, CodeModule::pianoType, 0.5f, step), expected, 1e-12);
    // The factor multiplies the pressure of a released note once per block: 0 ends the note at
    // once, 1 holds it unchanged. A release time of zero has to give 0 without being divided by,
    // and with the switch off even a held chord gets 0.
    EXPECT_EQ (CodeModule::DecayFactor (true, CodeModule::pianoType, 0.0f, step), 0.0);
    EXPECT_EQ (CodeModule::DecayFactor (true, CodeModule::holdChord, 0.5f, step), 1.0);
    EXPECT_EQ (CodeModule::DecayFactor (false, CodeModule::holdChord, 0.5f, step), 0.0);

    Rig rig;
    rig.Set (CodeModule::switchParameter, 1.0f);
    rig.Set (CodeModule::releaseParameter, 0.5f);
    // The tracker leaves the step length out: the module takes 128 frames at its rate.
    SkelmorFrame in;
    AddNote (in, 1001, 60, 100.0f);
    rig.Block (in);
    Age (in);
    rig.Block (in);
    // An empty input frame is what releases the note. From here on the module feeds the output
    // from its own hold.
    in.count = 0;
    // 100 · E^n falls to 1 after ln 100 / −ln E = 574.2 blocks.
    int32_t blocks = 0;
    const SkelmorFrame* out = nullptr;
    // The block in which the voice disappears is counted too. After 574 blocks the pressure is
    // about 1.002 and the note still sounds; after 575 it would be 0.994, so it is gone. The limit
    // of 1000 ends the loop if the note never dies.
    do
    {
        out = rig.Block (in);
        ++blocks;
        if (out->count == 1)
        {
            EXPECT_EQ (out->voices[0].inputPitch, 0.0f);
            // The tolerance is a fixed 0.1, not a share of the current value, since rounding adds
            // up over hundreds of multiplications.
            EXPECT_NEAR (out->voices[0].NewestPressure(), 100.0 * std::pow (expected, blocks), 1e-3 * 100.0);
        }
    } while (out->count == 1 && blocks < 1000);
    EXPECT_EQ (blocks, (int32_t) std::ceil (std::log (100.0) / -std::log (expected)));
    EXPECT_EQ (blocks, 575);

    // Release 0 ends a released note at once.
    rig.Set (CodeModule::releaseParameter, 0.0f);
    AddNote (in, 1002, 62, 80.0f);
    EXPECT_EQ (rig.Block (in)->count, 1);
    in.count = 0;
    EXPECT_EQ (rig.Block (in)->count, 0);
}

TEST (CodeModule, SwitchedOffTheHeldFrameFollowsTheInput)
{
    Rig rig;
    SkelmorFrame in;
    AddNote (in, 1, 50, 40.0f);
    AddNote (in, 2, 55, 30.0f);
    const SkelmorFrame* out = rig.Block (in);
    ASSERT_EQ (out->count, 2);
    EXPECT_EQ (out->voices[0].key, 50);
    EXPECT_EQ (out->voices[0].age, 1);
    Age (in);
    // pitchHead is the index of the newest pitch, so this overwrites the value the module reads
    // next. The output is limited to 127.
    in.voices[1].pitch[in.voices[1].pitchHead] = 200.0f;
    out = rig.Block (in);
    EXPECT_EQ (out->voices[1].age, 2);
    EXPECT_FLOAT_EQ (out->voices[1].NewestPitch(), 127.0f);
    Remove (in, 1);
    out = rig.Block (in);
    ASSERT_EQ (out->count, 1);
    EXPECT_EQ (out->voices[0].nid, 2);

    // Notes the module never saw start are not taken up, nor notes it cannot hold.
    SkelmorFrame late;
    // Each of the four notes is refused for a different reason: 7 is already 3 blocks old, 8 has a
    // key below the range, 9 has no strike pressure, and 10 is on a string the module does not
    // hold. The count of 0 also shows that nid 2 from the earlier frame was let go.
    AddNote (late, 7, 60, 50.0f);
    late.voices[0].age = 3;
    AddNote (late, 8, 1, 50.0f);
    AddNote (late, 9, 60, 0.0f);
    AddNote (late, 10, 60, 50.0f);
    late.voices[3].string = 6;
    EXPECT_EQ (rig.Block (late)->count, 0);
}

// The chord is taken up while the switch is off, then frozen by switching on. The block before the
// switch is therefore needed: without it there would be nothing to hold.
TEST (CodeModule, HoldChordKeepsTheReleasedNotesAndAdmitsNoneUntilTheSwitchGoesOff)
{
    Rig rig;
    rig.Code().kind.store (CodeModule::holdChord);
    SkelmorFrame in;
    AddNote (in, 1, 48, 60.0f);
    AddNote (in, 2, 52, 0.5f);
    // A bend away from the key, to show that a held note goes back to it: 48.3 comes out as 48.0
    // once the note is released.
    in.voices[0].pitch[in.voices[0].pitchHead] = 48.3f;
    rig.Block (in);
    rig.Set (CodeModule::switchParameter, 1.0f);
    in.count = 0;
    AddNote (in, 3, 55, 50.0f);
    for (int n = 0; n < 50; ++n)
    {
        const SkelmorFrame* out = rig.Block (in);
        // The quiet note's last pressure was 1 or less: it goes at once; a new note is not admitted.
        ASSERT_EQ (out->count, 1) << n;
        EXPECT_EQ (out->voices[0].nid, 1);
        EXPECT_FLOAT_EQ (out->voices[0].NewestPitch(), 48.0f);
        EXPECT_FLOAT_EQ (out->voices[0].NewestPressure(), 60.0f);
        Age (in);
    }
    rig.Set (CodeModule::switchParameter, 0.0f);
    // The loop has aged note 3 to 51, which would make it a note the module never saw start.
    // Setting it back to 1 presents it as new, so it can be admitted now that the switch is off.
    in.voices[0].age = 1;
    const SkelmorFrame* out = rig.Block (in);
    ASSERT_EQ (out->count, 1);
    EXPECT_EQ (out->voices[0].nid, 3);
}

// Eight notes fill the hold. All are released together and shrink by the same factor, so nid 103,
// struck at 5 against 40 or more for the others, stays the weakest and makes way for the ninth.
TEST (CodeModule, ANinthNoteReplacesTheWeakestWithoutAllocating)
{
    Rig rig;
    rig.Set (CodeModule::switchParameter, 1.0f);
    SkelmorFrame in;
    for (int32_t n = 0; n < 8; ++n)
        AddNote (in, 100 + n, 50 + n, n == 3 ? 5.0f : 40.0f + (float) n);
    rig.Block (in);
    Age (in);
    in.count = 0;
    AddNote (in, 200, 70, 30.0f);
    AudioThreadAllocations::ScopedAudioThread audio;
    // The count is cleared just before the block and read right after it, so that neither the
    // setup nor the later checks add to it.
    AudioThreadAllocations::Reset();
    const SkelmorFrame* out = rig.Block (in);
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    ASSERT_EQ (out->count, 8);
    EXPECT_FALSE (Holds (*out, 103));
    // The evicted voice is closed up and the new one appended, which is why it is found in the
    // last place.
    EXPECT_EQ (out->voices[7].nid, 200);

    // A ninth note that is not taken up (a key out of range, no strike) evicts nobody, not even the weakest (200).
    for (const auto& [key, strike] : { std::pair { 1, 30.0f }, std::pair { 70, 0.0f } })
    {
        Age (in);
        in.count = 0;
        AddNote (in, 300 + key, key, strike);
        const SkelmorFrame* refused = rig.Block (in);
        ASSERT_EQ (refused->count, 8) << key;
        EXPECT_FALSE (Holds (*refused, 300 + key)) << key;
        EXPECT_TRUE (Holds (*refused, 200)) << key;
    }
}

TEST (CodeModule, StateAndKnobTexts)
{
    // The times follow ten seconds times the square of the control, cut and not rounded to one
    // decimal. 0.7 as a float is slightly under 0.7, so its 4.8999 seconds read 4.8, and 0.05
    // gives 0.025 seconds, shown as 0.0.
    const std::pair<float, const char*> texts[] = { { 0.5f, "2.5s" }, { 0.7f, "4.8s" }, { 1.0f, "10.0s" }, { 0.05f, "0.0s" } };
    for (const auto& [control, text] : texts)
        EXPECT_EQ (CodeModule::ReleaseText (control), text) << control;

    // A stored kind outside 0 to 1 is brought to the nearer end: 7 becomes 1 and -3 becomes 0.
    for (const auto& [stored, kind] : std::vector<std::pair<std::string, int32_t>> { { "7", 1 }, { "0", 0 }, { "-3", 0 } })
        EXPECT_EQ (Rig ("kind : " + stored + "\n").Code().GetKind(), kind) << stored;

    Rig rig;
    EXPECT_EQ (rig.api.GetParameterState (0, CodeModule::switchParameter), 0);
    rig.Code().kind.store (CodeModule::holdChord);
    rig.Set (CodeModule::switchParameter, 1.0f);
    ByteBuffer writer;
    ASSERT_TRUE (rig.Code().SaveSettings (writer));
    int32_t depth = 0;
    const std::string saved = FormatIndentedText (writer, depth);
    EXPECT_EQ (saved, "kind : 1\nrelease : 0.70\nswitch : 1.00\n");
    // The saved lines go back in through the constructor's block, so this checks writing and
    // reading against each other. The text keeps two decimals, enough for 0.7 to return within the
    // tolerance.
    Rig back (saved);
    EXPECT_EQ (back.Code().GetKind(), 1);
    EXPECT_FLOAT_EQ (back.api.GetParameterValue (0, CodeModule::switchParameter, true), 1.0f);
    EXPECT_NEAR (back.api.GetParameterValue (0, CodeModule::releaseParameter, true), 0.7f, 1e-6);
    EXPECT_FLOAT_EQ (back.Code().GetPanelSize (0, 0).width, 5.0f);
}

TEST (CodeTree, TheExampleTreeIsLaidOutAndGeneratedAsTheStackProgram)
{
    const auto tree = Parse (CodeModule::exampleSkin);
    ASSERT_NE (tree, nullptr);
    EXPECT_EQ (tree->typeName, "Synth");
    CodeLayout layout;
    int32_t column = 0, row = 0;
    LayoutCodeTree (*tree, layout, column, row);
    // Uses at, not the index operator, so a node without a layout entry throws and fails the test
    // where an index would quietly insert an empty entry.
    const auto at = [&layout] (const TextTreeNode& node) {
        const auto& e = layout.at (&node);
        return std::vector<int32_t> { e.column, e.row, e.height };
    };
    const TextTreeNode& gain = Child (*tree, 0);
    const TextTreeNode& osc = Child (*tree, 1);
    EXPECT_EQ (at (*tree), (std::vector<int32_t> { 0, 0, 5 }));
    // A value sits on its owner's line, after the name and three more columns: 1 + 4 letters of
    // gain + 3 = 8. It adds no row, so gain has height 1, while the root's 5 is its own row plus
    // 1, 2 and 1 for its children.
    EXPECT_EQ (at (gain), (std::vector<int32_t> { 1, 1, 1 }));
    EXPECT_EQ (at (Child (gain, 0)), (std::vector<int32_t> { 8, 1, 1 }));
    EXPECT_EQ (at (osc), (std::vector<int32_t> { 1, 2, 2 }));
    EXPECT_EQ (at (Child (osc, 0)), (std::vector<int32_t> { 2, 3, 1 }));
    EXPECT_EQ (at (Child (Child (osc, 0), 0)), (std::vector<int32_t> { 9, 3, 1 }));
    EXPECT_EQ (at (Child (*tree, 2)), (std::vector<int32_t> { 1, 4, 1 }));
    EXPECT_EQ (FindParentNode (*tree, Child (Child (osc, 0), 0)), &Child (osc, 0));
    EXPECT_EQ (FindParentNode (*tree, *tree), nullptr);

    const auto texts = GenerateStackProgram (*tree);
    ASSERT_EQ (texts.size(), 3u);
    EXPECT_EQ (texts[0], "\nint main()\n{\n   O stack[1900];\n   patch(stack);\n}\n");
    EXPECT_EQ (texts[1], "O* patch(O* stack) {\n    stack = Synth(stack);\n    *stack++ = 0.5;\n    stack = osc(stack);"
                         "\n    stack[-1] = out;\n    return stack;\n}");
    // The value inside osc names an entry of the enclosing block, so it is written as a stack
    // position instead of a name.
    EXPECT_EQ (texts[2], "O* osc(O* stack) {\n    stack = Saw(stack);\n    *stack++ = stack[-1];\n    return stack;\n}");

    // A value that names no child of an enclosing block is written as it is.
    const auto other = Parse ("a : X\n{\n   b : c\n}\n");
    ASSERT_NE (other, nullptr);
    EXPECT_EQ (GenerateStackProgram (*other)[1], "O* a(O* stack) {\n    stack = X(stack);\n    *stack++ = c;\n    return stack;\n}");
}

TEST (CodeTree, KeysMoveTheCursorAndEditTheTree)
{
    CodeTreeEditor editor;
    editor.SetTree (Parse (CodeModule::exampleSkin));
    // The test sets the cursor fields directly, so the current node is chosen again before the
    // key, or the key would act on the node of the old position. The second choice brings
    // CurrentNode in line with where the key left the cursor.
    const auto press = [&editor] (const KeyEvent& key) {
        editor.ChooseCurrentNode();
        editor.HandleKey (key);
        editor.ChooseCurrentNode();
    };
    // The arrows stop at 0, and at column 50.
    press (Key (juce::KeyPress::upKey));
    press (Key (juce::KeyPress::leftKey));
    EXPECT_EQ (editor.cursorRow, 0);
    EXPECT_EQ (editor.cursorColumn, 0);
    for (int n = 0; n < 60; ++n)
        press (Key (juce::KeyPress::rightKey));
    EXPECT_EQ (editor.cursorColumn, 50);
    // Below the tree the previous current node, "out" on the last row, stays.
    for (int n = 0; n < 10; ++n)
        press (Key (juce::KeyPress::downKey));
    EXPECT_EQ (editor.cursorRow, 10);
    EXPECT_EQ (editor.CurrentNode(), &Child (*editor.Tree(), 2));

    // On gain (row 1, column 1): Return puts "_ : _" below it and the cursor there; the rows below move down.
    editor.cursorRow = 1;
    editor.cursorColumn = 1;
    press (Key (juce::KeyPress::returnKey));
    const TextTreeNode& root = *editor.Tree();
    ASSERT_EQ (root.childCount, 4);
    // Refers into the editor's tree, to the node the Delete press below removes; it must not be
    // read after that press.
    const TextTreeNode& line = Child (root, 1);
    EXPECT_EQ (line.name, "_");
    ASSERT_EQ (line.childCount, 1);
    EXPECT_EQ (Child (line, 0).name, "_");
    EXPECT_EQ (Child (line, 0).kind, '#');
    EXPECT_EQ (editor.cursorRow, 2);
    EXPECT_EQ (editor.cursorColumn, 1);
    EXPECT_EQ (editor.Layout().at (&Child (root, 2)).row, 3);
    EXPECT_EQ (editor.CurrentNode(), &line);

    // Letters replace under the cursor and append one column past the end, not two.
    press (Key ('x', 'x'));
    EXPECT_EQ (line.name, "x");
    EXPECT_EQ (editor.cursorColumn, 2);
    press (Key ('y', 'y'));
    EXPECT_EQ (line.name, "xy");
    editor.cursorColumn = 5;
    press (Key ('z', 'z'));
    EXPECT_EQ (line.name, "xy");
    editor.cursorColumn = 1;
    // A capital is not accepted in a name: the cursor is on the x, yet the name stays as it was.
    press (Key ('Q', 'Q'));
    EXPECT_EQ (line.name, "xy");

    // Delete takes the current node away, never the root.
    press (Key (127));
    EXPECT_EQ (root.childCount, 3);
    EXPECT_EQ (editor.Layout().at (&Child (root, 1)).row, 2);
    editor.cursorRow = 0;
    editor.cursorColumn = 0;
    press (Key (juce::KeyPress::deleteKey));
    // Return is refused on the root as well, since a new line would have no parent to go into; the
    // child count stays 3.
    press (Key (juce::KeyPress::returnKey));
    EXPECT_EQ (editor.Tree(), &root);
    EXPECT_EQ (root.childCount, 3);

    CodeTreeEditor empty;
    empty.SetTree (Parse ("{ not a tree"));
    EXPECT_EQ (empty.Tree(), nullptr);
    empty.HandleKey (Key (juce::KeyPress::returnKey));
    empty.HandleKey (Key ('a', 'a'));
    EXPECT_TRUE (empty.Layout().empty());
}

// Works on the real skin file in the data folder. It is deleted first, so that building a module
// has to write it again. An existing file is kept even when it cannot be read, and then there is
// no tree and no program text.
TEST (CodeModule, TheSkinIsShippedAndAnUnreadableOneLeavesTheEditorEmpty)
{
    const juce::File skin = DataFolderFile ("").getChildFile (CodeModule::skinPath);
    skin.deleteFile();
    {
        Rig rig;
        EXPECT_TRUE (skin.existsAsFile());
        ASSERT_NE (rig.Code().GetEditor().Tree(), nullptr);
        EXPECT_EQ (rig.Code().GetEditor().Tree()->name, "patch");
        rig.Code().SaveProgram();
        EXPECT_EQ (rig.Code().GetProgramTexts().size(), 3u);
    }
    skin.replaceWithText ("}}} :");
    {
        Rig rig;
        EXPECT_EQ (rig.Code().GetEditor().Tree(), nullptr);
        rig.Code().SaveProgram();
        EXPECT_TRUE (rig.Code().GetProgramTexts().empty());
    }
    // Otherwise the next module built would load the unreadable text.
    skin.deleteFile();
}
