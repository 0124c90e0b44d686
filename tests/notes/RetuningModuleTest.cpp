#include "modules/framework/LoadedValueReport.h"
#include "modules/notes/RetuningModule.h"

#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/notes/NoteTestAPI.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
    struct Rig
    {
        explicit Rig (const std::string& settings = {})
        {
            const std::string block = "module : M\n{\n" + settings + "}\n";
            TextTreeParser parser (block.data(), (int32_t) block.size(), &pool);
            LoadData state;
            state.state = settings.empty() ? nullptr : parser.ParseNode (nullptr);
            module = std::make_unique<RetuningModule> (api, state);
            api.Publish();
        }

        const SkelmorFrame& Run (std::vector<NoteRow> rows)
        {
            input = ScriptedFrame (rows, 0);
            return *module->ProcessNotes (&input);
        }

        std::string Saved()
        {
            ByteBuffer saved;
            EXPECT_TRUE (module->SaveState (saved, nullptr, false));
            int32_t depth = 0;
            return FormatIndentedText (saved, depth);
        }

        TextTreePool pool;
        NoteTestAPI api;
        std::unique_ptr<RetuningModule> module;
        SkelmorFrame input;
    };

    NoteRow Note (int32_t nid, int32_t age, int32_t key, float pitch = -1.0f, float strike = 80.0f)
    {
        return { 0, nid, age, 0, key, pitch < 0.0f ? (float) key : pitch, strike, strike };
    }

    const SkelmorFrame::Voice* Following (const SkelmorFrame& frame, int32_t key)
    {
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.voices[i].key == key)
                return &frame.voices[i];
        return nullptr;
    }

    std::string Write (TempFolder& folder, const std::string& name, const std::string& text)
    {
        const auto file = folder.GetChild (name);
        EXPECT_TRUE (file.replaceWithText (text));
        return file.getFullPathName().toStdString();
    }

    std::string EqualDivisions (int n)
    {
        std::string text = "equal\n" + std::to_string (n) + "\n";
        for (int i = 1; i <= n; ++i)
            text += std::to_string (1200.0 * i / n) + "\n";
        return text;
    }
}

TEST (Retuning, TheDefaultsPassEveryNoteUnderANewId)
{
    Rig rig;
    const int32_t before = NextNoteId.load();
    const auto& out = rig.Run ({ Note (5, 1, 40), Note (6, 1, 64, 64.3f), Note (7, 1, 127) });
    ASSERT_EQ (out.count, 3);
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (out.voices[i].key, rig.input.voices[i].key);
        EXPECT_NEAR (out.voices[i].NewestPitch(), rig.input.voices[i].NewestPitch(), 1e-4f);
        EXPECT_GE (out.voices[i].nid, before);
        EXPECT_EQ (out.voices[i].age, 1);
    }
    // The next block follows the same notes.
    const auto& next = rig.Run ({ Note (5, 2, 40), Note (6, 2, 64, 64.3f), Note (7, 2, 127) });
    ASSERT_EQ (next.count, 3);
    EXPECT_EQ (next.voices[1].age, 2);
}

TEST (Retuning, EighteenStepsStretchBendsAndADegreeMovesByOneStep)
{
    Rig rig;
    rig.module->SetNotesInScale (18);
    const float step = 12.0f / 18.0f;
    EXPECT_NEAR (rig.module->MapPitch (41.5f), 40.0f + 1.5f * step, 1e-4f);
    EXPECT_NEAR (rig.module->MapPitch (40.0f + 19.0f), 52.0f + step, 1e-4f);
    EXPECT_NEAR (rig.module->MapPitch (39.0f), 28.0f + 17.0f * step, 1e-4f);
    // The selectors offer 6 to 18 degrees.
    rig.module->SetNotesInScale (19);
    EXPECT_EQ (rig.module->NotesInScale(), 18);

    // Degree 2 at its top: the note on it moves one step to another key, ending and starting again under a new id.
    const auto& first = rig.Run ({ Note (1, 1, 42) });
    ASSERT_EQ (first.count, 1);
    const int32_t oldNid = first.voices[0].nid;
    EXPECT_EQ (first.voices[0].key, 41);
    rig.module->sources[2].value = 1.0f;
    const auto& moved = rig.Run ({ Note (1, 2, 42) });
    ASSERT_EQ (moved.count, 1);
    EXPECT_NE (moved.voices[0].nid, oldNid);
    EXPECT_EQ (moved.voices[0].key, 42);
    EXPECT_NEAR (moved.voices[0].NewestPitch(), 40.0f + 3.0f * step, 1e-4f);
}

TEST (Retuning, ADisabledDegreeEndsItsNotesAndLowKeysNeverStart)
{
    Rig rig;
    rig.Run ({ Note (1, 1, 45), Note (2, 1, 47) });
    rig.module->sources[5].floor = 0.0f; // key 45 is degree 5 from key 40
    const auto& out = rig.Run ({ Note (1, 2, 45), Note (2, 2, 47) });
    ASSERT_EQ (out.count, 1);
    EXPECT_EQ (out.voices[0].key, 47);

    Rig low;
    low.module->SetKeyCenter (28);
    const auto& edges = low.Run ({ Note (1, 1, 10), Note (2, 1, 11), Note (3, 1, 127) });
    EXPECT_EQ (Following (edges, 10), nullptr);
    EXPECT_NE (Following (edges, 11), nullptr);
    EXPECT_NE (Following (edges, 127), nullptr);
}

TEST (Retuning, ANoteThatFindsTheFrameFullStartsLaterUntilItIsTenBlocksOld)
{
    for (const int32_t waitingAge : { 9, 10 })
    {
        Rig rig;
        std::vector<NoteRow> rows;
        for (int32_t i = 0; i < 8; ++i)
            rows.push_back (Note (i + 1, 1, 50 + i));
        rows.push_back (Note (20, 1, 70));
        EXPECT_EQ (rig.Run (rows).count, 8);
        // Seven notes end; the waiting one is now this old.
        const auto& out = rig.Run ({ Note (1, waitingAge - 1, 50), Note (20, waitingAge, 70) });
        EXPECT_EQ (Following (out, 70) != nullptr, waitingAge <= 9) << waitingAge;
    }
}

TEST (Retuning, SavedDegreesComeBackAndOutOfRangeCountsAreClamped)
{
    Rig rig;
    rig.module->SetNotesInScale (14);
    rig.module->SetKeyCenter (45);
    rig.module->sources[3].floor = 0.0f;
    rig.module->sources[7].floor = 0.0f;
    rig.module->sources[2].value = 0.75f;
    const auto saved = rig.Saved();
    EXPECT_NE (saved.find ("notesInScale : 14"), std::string::npos) << saved;
    EXPECT_EQ (saved.find ("pc3 "), std::string::npos) << saved;
    EXPECT_NE (saved.find ("pc2 : 0.75"), std::string::npos) << saved;

    const auto body = saved.substr (saved.find ('{') + 1, saved.rfind ('}') - saved.find ('{') - 1);
    Rig reloaded (body);
    EXPECT_EQ (reloaded.module->NotesInScale(), 14);
    EXPECT_EQ (reloaded.module->KeyCenter(), 45);
    for (int32_t i = 0; i < 14; ++i)
        EXPECT_EQ (reloaded.module->DegreeEnabled (i), i != 3 && i != 7) << i;
    EXPECT_FLOAT_EQ (reloaded.module->sources[2].value, 0.75f);
    EXPECT_EQ (reloaded.Saved(), saved);

    // A count of 0 would divide by zero and one above 20 run past the degrees.
    for (const auto& [text, n, k] : { std::tuple { "notesInScale : 0\nkeyCenter : 3\npc2 : 0.50\n", 6, 28 },
                                      std::tuple { "notesInScale : 40\nkeyCenter : 200\npc4 : 0.50\n", 18, 92 } })
    {
        Rig clamped (text);
        EXPECT_EQ (clamped.module->NotesInScale(), n);
        EXPECT_EQ (clamped.module->KeyCenter(), k);
        EXPECT_EQ (clamped.Run ({ Note (1, 1, 60) }).count, 1);
    }
}

TEST (Retuning, ScalaFilesRetuneKeyByKeyAndFailuresKeepTheTuning)
{
    TempFolder folder;
    Rig rig;
    auto& scala = rig.module->Microtonal();
    EXPECT_FALSE (rig.module->ScalaMode());
    EXPECT_EQ (rig.module->LoadResource (Write (folder, "a.txt", EqualDivisions (19))), "Wrong file format");
    EXPECT_FALSE (rig.module->ScalaMode());
    EXPECT_EQ (rig.module->LoadResource (Write (folder, "bad.scl", "broken\n3\n100.0\n")), "Error loading tuning file");
    EXPECT_FALSE (rig.module->ScalaMode());

    EXPECT_EQ (rig.module->LoadResource (Write (folder, "19.SCL", EqualDivisions (19))), "");
    EXPECT_TRUE (rig.module->ScalaMode());
    EXPECT_NEAR (scala.KeyPitch (61), 60.63f, 0.005f);
    EXPECT_NEAR (scala.KeyPitch (72), 67.58f, 0.005f);
    const auto& out = rig.Run ({ Note (1, 1, 72) });
    ASSERT_EQ (out.count, 1);
    EXPECT_EQ (out.voices[0].key, 68);

    // A mapping naming more degrees than the scale fails but stays, so the scale that fits it can follow.
    const auto wide = Write (folder, "wide.kbm", "1\n0\n127\n60\n60\n261.625565\n20\n0\n");
    EXPECT_EQ (rig.module->LoadResource (wide), "Error loading tuning file");
    EXPECT_NEAR (scala.KeyPitch (61), 60.63f, 0.005f);
    EXPECT_EQ (rig.module->LoadResource (Write (folder, "24.scl", EqualDivisions (24))), "");
    // Every key now plays twenty quarter tones above the one below it.
    EXPECT_NEAR (scala.KeyPitch (61), 70.0f, 0.005f);

    // A step so large that keys have no frequency is refused too: the audio thread never meets a NaN key.
    std::string huge = "huge\n24\n";
    for (int step = 1; step < 24; ++step)
        huge += std::to_string (50 * step) + ".0\n";
    EXPECT_EQ (rig.module->LoadResource (Write (folder, "huge.scl", huge + "1" + std::string (300, '0') + ".0\n")), "Error loading tuning file");
    EXPECT_NEAR (scala.KeyPitch (61), 70.0f, 0.005f);
}

TEST (Retuning, A432HzMappingLowersEveryNote)
{
    TempFolder folder;
    Rig rig;
    ASSERT_EQ (rig.module->LoadResource (Write (folder, "432.kbm", "0\n0\n127\n60\n69\n432\n0\n")), "");
    const auto& out = rig.Run ({ Note (1, 1, 57), Note (2, 1, 64) });
    ASSERT_EQ (out.count, 2);
    EXPECT_EQ (out.voices[0].key, 57);
    EXPECT_NEAR (out.voices[0].NewestPitch(), 57.0f - 0.3176f, 1e-3f);
    EXPECT_NEAR (out.voices[1].NewestPitch(), 64.0f - 0.3176f, 1e-3f);
}

// Every file line of a saved Retuning is read, in order: a scale and a key map together tune as the pair does (19
// steps an octave from key 60, key 69 at 432 Hz), whichever comes first, where the second was passed over unsaid. A
// mapping that fits only the scale beside it plays with it; a line that gives neither is said, the others taken.
TEST (Retuning, AScaleAndAKeyMapOnFileLinesTuneTogether)
{
    TempFolder folder;
    const auto scale = Write (folder, "19.scl", EqualDivisions (19));
    const auto map = Write (folder, "432.kbm", "0\n0\n127\n60\n69\n432\n0\n");
    std::string nineteen = "19\n0\n127\n60\n69\n432\n19\n";
    for (int degree = 0; degree < 19; ++degree)
        nineteen += std::to_string (degree) + "\n";
    const auto wide = Write (folder, "wide.kbm", nineteen);
    const auto line = [] (const std::string& path) { return "file : \"" + path + "\"\n"; };
    // Key k sounds at 432 Hz times 2^((k - 69) / 19).
    const auto pitch = [] (int key) { return 69.0f + 12.0f * ((float) (key - 69) / 19.0f + std::log2 (432.0f / 440.0f)); };

    for (const std::string& lines : { line (scale) + line (map), line (map) + line (scale), line (wide) + line (scale),
                                      line (scale) + "file : \"" + folder.GetChild ("gone.kbm").getFullPathName().toStdString()
                                          + "\"\n" + line (map) })
    {
        SCOPED_TRACE (lines);
        LoadedValueReport report;
        Rig rig (lines);
        ASSERT_TRUE (rig.module->ScalaMode());
        for (const int key : { 40, 60, 69, 88 })
            EXPECT_NEAR (rig.module->Microtonal().KeyPitch (key), pitch (key), 1e-3f) << key;
        EXPECT_EQ (rig.api.messages.size(), report.Notes().size());
        if (lines.find ("gone") == std::string::npos)
            EXPECT_TRUE (report.Notes().empty());
    }
    // Each file alone tunes otherwise: the control.
    EXPECT_NEAR (Rig (line (scale)).module->Microtonal().KeyPitch (69), 60.0f + 9.0f * 12.0f / 19.0f, 1e-3f);
    EXPECT_NEAR (Rig (line (map)).module->Microtonal().KeyPitch (69), 69.0f - 0.3176f, 1e-3f);

    LoadedValueReport report;
    const std::string notes = Write (folder, "notes.txt", "not a tuning");
    Rig other (line (scale) + line (notes) + line (map));
    EXPECT_NEAR (other.module->Microtonal().KeyPitch (88), pitch (88), 1e-3f);
    const std::string said = "Could not load the tuning " + notes + ": Wrong file format. The other tuning files are taken.";
    EXPECT_EQ (report.Notes(), std::vector<std::string> { said });
    EXPECT_EQ (other.api.messages, std::vector<std::string> { "Retuning (host 0): " + said });
}

TEST (Retuning, TheScalaFormIsSavedExactlyAndLoadsIntoScalaMode)
{
    const std::string settings = "cents 1 : 100.00\ncents 2 : -10.00\ncents 3 : 700.00\ncents 4 : 1200.00\nkey count : 3\n"
                                 "first key : 0\nlast key : 127\nmiddle key : 60\ntuning constant : 60\n"
                                 "tuning freq : 261.63\ndegrees : 2\nkey 0 : 0\nkey 1 : _\nkey 2 : 1\n"
                                 "notesInScale : 19\n";
    Rig rig (settings);
    EXPECT_TRUE (rig.module->ScalaMode());
    EXPECT_EQ (rig.module->NotesInScale(), 12);
    const auto saved = rig.Saved();
    EXPECT_NE (saved.find ("cents 2 : -10.00"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("cents 3 : 700.00"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("key 1 : _"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("tuning freq : 261.63"), std::string::npos) << saved;
    EXPECT_EQ (rig.module->Microtonal().KeyPitch (61), 0.0f);

    // A saved form loads back into the same form.
    const auto Body = [] (const std::string& text) { return text.substr (text.find ('{') + 1, text.rfind ('}') - text.find ('{') - 1); };
    Rig again (Body (saved));
    const auto resaved = again.Saved();
    EXPECT_EQ (resaved, saved);
    Rig third (Body (resaved));
    EXPECT_EQ (third.Saved(), resaved);
}

TEST (Retuning, ABrokenSavedTuningKeepsTheOneInUse)
{
    // A cents line without its value leaves a scale without tones.
    Rig rig ("cents 1\n{\n}\nkey count : 0\n");
    EXPECT_FALSE (rig.module->ScalaMode());
    EXPECT_EQ (rig.module->Microtonal().KeyPitch (64), 64.0f);

}

// The lines a saved tuning leaves out take the saved form's defaults, not a new module's mapping: degree 0 and the
// tuning constant on key 63, which sounds at 440 Hz (the pitch of key 69), and a period of 7 degrees.
TEST (Retuning, MissingMappingLinesTakeTheSavedFormsDefaults)
{
    std::string equal;
    for (int i = 1; i <= 12; ++i)
        equal += "cents " + std::to_string (i) + " : " + std::to_string (100 * i) + ".00\n";
    Rig scaleOnly (equal);
    ASSERT_TRUE (scaleOnly.module->ScalaMode());
    // Equal temperament with key 63 at 440 Hz: every key 6 semitones above its standard pitch.
    for (const int key : { 0, 57, 60, 63, 64, 100 })
        EXPECT_NEAR (scaleOnly.module->Microtonal().KeyPitch (key), (float) key + 6.0f, 1e-3f) << key;

    // A mapping of one key a period: each key above the middle one is a period, 7 degrees (700 cents), higher.
    Rig oneKey (equal + "key count : 1\nkey 0 : 0\n");
    ASSERT_TRUE (oneKey.module->ScalaMode());
    EXPECT_NEAR (oneKey.module->Microtonal().KeyPitch (63), 69.0f, 1e-3f);
    EXPECT_NEAR (oneKey.module->Microtonal().KeyPitch (64), 76.0f, 1e-3f);
    EXPECT_NEAR (oneKey.module->Microtonal().KeyPitch (62), 62.0f, 1e-3f);

    // A scale of fewer tones than the period plays on a mapping without entries, which never takes the period.
    Rig fiveTones ("cents 1 : 240.00\ncents 2 : 480.00\ncents 3 : 720.00\ncents 4 : 960.00\ncents 5 : 1200.00\n");
    ASSERT_TRUE (fiveTones.module->ScalaMode());
    EXPECT_NEAR (fiveTones.module->Microtonal().KeyPitch (64), 69.0f + 2.4f, 1e-3f);
}

// The lines of a saved tuning take what a keyboard-mapping file may give: a value beyond it, or no finite number,
// loads as the nearest it may take (or as the value a missing line gives) and is noted as a knob's value is; a value
// with more after its number ("432Hz") loads as that number and is noted. A tuning
// they make that gives no key a pitch a note starts at, or that the table refuses, is refused with its reason and
// leaves the module as it was; the notes then play untuned.
TEST (Retuning, SavedTuningValuesAreClampedAndNotedAndARefusedTuningSaysWhy)
{
    const std::string scale = "cents 1 : 100.00\ncents 2 : 200.00\ncents 3 : 300.00\ncents 4 : 400.00\ncents 5 : 500.00\n"
                              "cents 6 : 600.00\ncents 7 : 700.00\ncents 8 : 800.00\ncents 9 : 900.00\n"
                              "cents 10 : 1000.00\ncents 11 : 1100.00\ncents 12 : 1200.00\ntuning constant : 69\n";
    const std::string refused = "Retuning (host 0): The saved tuning is refused: ";
    struct Case
    {
        std::string lines;
        std::vector<std::string> notes;
        std::string message;
        // The pitch key 69 sounds at; 69 when the tuning was refused.
        float pitch;
    };
    const Case cases[] = {
        { "tuning freq : 432.00\n", {}, {}, 69.0f - 0.3176f },
        { "tuning freq : 432Hz\n", { "tuning freq : 432Hz is not a value its control takes; it loads as 432.00" }, {},
          69.0f - 0.3176f },
        { "tuning freq : inf Hz\n", {}, refused + "its tuning freq is infinite.", 69.0f },
        { "tuning freq : 1e999+1\n", {}, refused + "its tuning freq is infinite.", 69.0f },
        { "tuning freq : nan\n", { "tuning freq : nan is not a value its control takes; it loads as 440.00" }, {}, 69.0f },
        { "tuning freq : 1e300\n", { "tuning freq : 1e300 is not a value its control takes; it loads as 1000000.00" }, {},
          69.0f + 12.0f * std::log2 (1.0e6f / 440.0f) },
        { "tuning freq : -440\n", { "tuning freq : -440 is not a value its control takes; it loads as 0.01" },
          refused + "it leaves every key from 0 to 127 below the pitch a note starts at.", 69.0f },
        { "first key : 99999999999\ntuning freq : 440\n",
          { "first key : 99999999999 is not a value its control takes; it loads as 1048576.00" },
          refused + "it leaves every key from 0 to 127 below the pitch a note starts at.", 69.0f },
        { "key count : 2\nkey 0 : 0\nkey 1 : 1e9\ntuning freq : 440\n",
          { "key 1 : 1e9 is not a value its control takes; it loads as 4096.00" },
          refused + "a mapping naming more degrees than the scale has.", 69.0f },
        { "cents 13 : 1e300\ntuning freq : 440\n",
          { "cents 13 : 1e300 is not a value its control takes; it loads as 1000000.00" },
          refused + "a tuning that gives key 0 no usable frequency.", 69.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lines);
        LoadedValueReport report;
        Rig rig (scale + c.lines);
        auto notes = c.notes;
        if (! c.message.empty())
            notes.push_back (c.message.substr (c.message.find (": ") + 2));
        EXPECT_EQ (report.Notes(), notes);
        EXPECT_EQ (rig.api.messages, c.message.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.message });
        EXPECT_EQ (rig.module->ScalaMode(), c.message.empty());
        EXPECT_NEAR (rig.module->Microtonal().KeyPitch (69), c.pitch, 1e-3f);
        const auto& out = rig.Run ({ Note (1, 1, 69) });
        EXPECT_EQ (out.count, 1);
    }
}

TEST (Retuning, ProcessingAllocatesNothing)
{
    Rig rig;
    rig.module->SetNotesInScale (19);
    std::vector<NoteRow> rows;
    for (int32_t i = 0; i < 8; ++i)
        rows.push_back (Note (i + 1, 1, 45 + 3 * i));
    SkelmorFrame input = ScriptedFrame (rows, 0);
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int32_t block = 0; block < 50; ++block)
        {
            rig.module->sources[block % 19].value = (float) (block % 3) * 0.5f;
            rig.module->ProcessNotes (&input);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
