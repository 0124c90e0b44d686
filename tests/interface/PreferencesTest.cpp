#include "interface/Preferences.h"
#include "common/DataFolder.h"
#include "modules/framework/LoadedValueReport.h"
#include "state/FileLoading.h"
#include "state/FileTree.h"
#include "state/TextTree.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace
{
    Preferences::Values Read (const std::string& lines, Preferences::Values values = {})
    {
        const std::string text = "tavrel 3 : Tavrel 3\n{\n" + lines + "\n}\n";
        TextTreePool pool;
        TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
        const auto* root = parser.ParseNode (nullptr);
        EXPECT_NE (root, nullptr) << text;
        if (root != nullptr)
            Preferences::Apply (*root, values);
        return values;
    }

    juce::File PreferencesFile()
    {
        return juce::File (ResolveDataFolder (Preferences::folderName)).getChildFile (Preferences::fileName);
    }

    bool WriteFileText (const std::string& text)
    {
        return PreferencesFile().replaceWithData (text.data(), text.size());
    }

    std::string FileText()
    {
        juce::MemoryBlock bytes;
        PreferencesFile().loadFileAsData (bytes);
        return bytes.toString().toStdString();
    }

    // One start and shut-down as the interface makes them: the file read, the values, the lines kept and the notes
    // logged; then the file written back.
    struct FileRun
    {
        Preferences::Values values;
        std::vector<std::string> notes;
    };

    FileRun ReadAndWriteBack()
    {
        FileRun run;
        std::unique_ptr<FileTree> folder (OpenFileTree (Preferences::folderName, false, true));
        EXPECT_NE (folder, nullptr);
        {
            LoadedValueReport report;
            EXPECT_TRUE (Preferences::ReadFile (*folder, run.values));
            run.notes = report.Notes();
        }
        EXPECT_TRUE (Preferences::WriteFile (run.values));
        return run;
    }

    std::string Setting (const Preferences::Values& values, const std::string& key)
    {
        const auto found = values.settings.find (key);
        return found != values.settings.end() ? found->second : "(none)";
    }

    Style ReadStyle (const std::string& lines)
    {
        const std::string text = "style : Style\n{\n" + lines + "\n}\n";
        TextTreePool pool;
        TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
        Style style;
        if (const auto* root = parser.ParseNode (nullptr))
            Preferences::ApplyStyle (*root, style);
        return style;
    }
}

TEST (Preferences, OutOfRangeNumbersClampOrAreSkipped)
{
    struct Case
    {
        const char* line;
        float gain, gate;
    };
    const Case cases[] {
        { "input gain : 35", 20.0f, 0.14f },   { "input gain : -30", -20.0f, 0.14f },
        { "input gate : 250", 0.0f, 1.0f },    { "input gate : abc", 0.0f, 0.0f },
        { "input gate : 12x", 0.0f, 0.12f },   { "input gate : 3.7", 0.0f, 0.03f },
        { "gate : 0.14", 0.0f, 0.14f },        { "input gate : 99999999999", 0.0f, 0.0f },
        { "gate : nan", 0.0f, 0.0f },          { "gate : inf", 0.0f, 1.0f },
        { "gate : -1e308", 0.0f, 0.0f },       { "gate : 7", 0.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        const auto values = Read (c.line);
        EXPECT_FLOAT_EQ (values.inputGain, c.gain) << c.line;
        EXPECT_FLOAT_EQ (values.inputGate, c.gate) << c.line;
    }
}

TEST (Preferences, ListsNeedTheirLengthAndEachEntryItsRange)
{
    EXPECT_EQ (Read ("string tuning : [38,45,50,55,59,64]").stringTuning[0], 38);
    const auto partly = Read ("string tuning : [20,46,50,55,59,89]");
    EXPECT_EQ (partly.stringTuning[0], 40);
    EXPECT_EQ (partly.stringTuning[1], 46);
    EXPECT_EQ (partly.stringTuning[5], 64);
    EXPECT_EQ (Read ("string tuning : [38,45,50,55,59]").stringTuning[0], 40);
    EXPECT_EQ (Read ("string channels : [8,0,0,0,0,0]").stringChannels[0], 7);
    EXPECT_FLOAT_EQ (Read ("string gates : [101,50,20,20,20,20]").stringGates[0], 0.2f);
    EXPECT_FLOAT_EQ (Read ("string gates : [101,50,20,20,20,20]").stringGates[1], 0.5f);
    EXPECT_EQ (Read ("window : [1000, 39]").window.width, 0);
    EXPECT_EQ (Read ("window : [3000, 700]").window.width, 0);
    EXPECT_EQ (Read ("window : [1000, 700]").window.height, 700);
}

TEST (Preferences, FeatureSwitches)
{
    const auto values = Read ("halvek amp : disabled\nshow wexbow : enabled\nshow experimental : enabled\n"
                              "instrument : \"cello\"\nforcehex : busses");
    EXPECT_EQ (values.settings.at ("halvek amp"), "enabled");
    EXPECT_EQ (values.settings.count ("show wexbow"), 0u);
    EXPECT_EQ (values.settings.at ("show experimental"), "enabled");
    EXPECT_EQ (values.settings.at ("forcehex"), "busses");
    EXPECT_EQ (values.instrument, 30);
    EXPECT_EQ (Read ("instrument : banjo", values).instrument, 30);

    // The network tracker's sender filter takes one IPv4 address and nothing else.
    EXPECT_EQ (Read ("network sender : 10.0.0.7").settings.at ("network sender"), "10.0.0.7");
    for (const char* text : { "network sender : 10.0.0", "network sender : host.example", "network sender : 10.0.0.300" })
        EXPECT_EQ (Read (text).settings.count ("network sender"), 0u) << text;
}

// "networking" opens the rack's listeners only when it says "enabled"; whatever else it says is kept as written, so
// that "disabled" stays disabled when the preferences are written back.
TEST (Preferences, NetworkingIsKeptAsWritten)
{
    for (const char* value : { "enabled", "disabled", "off", "Enabled" })
    {
        const Preferences::Values values = Read (std::string ("networking : ") + value);
        EXPECT_EQ (values.settings.at ("networking"), value);
        const std::string text = Preferences::Format (values);
        EXPECT_NE (text.find (std::string ("networking : ") + value + " "), std::string::npos) << text;
    }
    EXPECT_EQ (Read ("networking : \"\"").settings.count ("networking"), 0u);
}

TEST (Preferences, ARoundTripKeepsEveryValue)
{
    Preferences::Values values;
    values.instrument = 50;
    values.inputGain = -12.0f;
    values.inputGate = 0.07f;
    values.inputDynamics = 0.91f;
    values.inputSensitivity = 1.0f;
    values.inputBrightness = 0.45f;
    values.stringTuning = { 23, 30, 50, 61, 70, 88 };
    values.stringChannels = { 0, 1, 7, 3, 2, 6 };
    values.stringGates = { 0.0f, 0.05f, 0.5f, 0.75f, 0.99f, 1.0f };
    values.settings = { { "threading", "automatic" }, { "forcehex", "octophonic" }, { "only core modules", "enabled" },
                        { "show wexbow", "disabled" }, { "networking", "enabled" }, { "sampler", "enabled" },
                        { "network sender", "192.168.1.20" }, { "developer mode", "enabled" } };
    values.window = { 2999, 1999 };

    const std::string text = Preferences::Format (values);
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    const auto* root = parser.ParseNode (nullptr);
    ASSERT_NE (root, nullptr) << text;

    Preferences::Values back;
    Preferences::Apply (*root, back);
    EXPECT_EQ (back.instrument, values.instrument);
    EXPECT_FLOAT_EQ (back.inputGain, values.inputGain);
    EXPECT_FLOAT_EQ (back.inputGate, values.inputGate);
    EXPECT_FLOAT_EQ (back.inputDynamics, values.inputDynamics);
    EXPECT_FLOAT_EQ (back.inputSensitivity, values.inputSensitivity);
    EXPECT_FLOAT_EQ (back.inputBrightness, values.inputBrightness);
    EXPECT_EQ (back.stringTuning, values.stringTuning);
    EXPECT_EQ (back.stringChannels, values.stringChannels);
    for (size_t s = 0; s < 6; ++s)
        EXPECT_FLOAT_EQ (back.stringGates[s], values.stringGates[s]);
    EXPECT_EQ (back.settings, values.settings);
    EXPECT_EQ (back.window.width, 2999);
    EXPECT_EQ (back.window.height, 1999);
}

TEST (Preferences, ASettingWithQuotesStaysReadable)
{
    Preferences::Values values;
    values.settings["threading"] = "odd \"value\"";
    const std::string text = Preferences::Format (values);
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    ASSERT_NE (parser.ParseNode (nullptr), nullptr) << text;
}

TEST (Preferences, StyleKeysApplyInFileOrder)
{
    EXPECT_FLOAT_EQ (ReadStyle ("scale : 1.5\ndepth : flat").scale, 1.0f);
    EXPECT_FLOAT_EQ (ReadStyle ("depth : flat\nscale : 1.5").scale, 1.5f);
    EXPECT_FLOAT_EQ (ReadStyle ("scale : 0.4").scale, 1.0f);
    EXPECT_FLOAT_EQ (ReadStyle ("lineheight : 0.1").lineHeight, 0.5f);
    EXPECT_FLOAT_EQ (ReadStyle ("lineheight : nan").lineHeight, 0.5f);
    EXPECT_TRUE (std::isfinite (ReadStyle ("scale : 1e308").scale));
    EXPECT_FLOAT_EQ (ReadStyle ("scale : nan").scale, 1.0f);
    EXPECT_EQ (ReadStyle ("tooltips : disabled").tooltips, 0);
    EXPECT_EQ (ReadStyle ("thumbs : on").thumbs, 0);
    EXPECT_EQ (ReadStyle ("keys arrows : volume").arrowKeys, "volume");
}

// Each form of a line a person writes by hand, inside the block or bare, with blanks or tabs around its colon or none
// before it: a line the state text reader reads with one of the plug-in's keys and a value that key takes is taken;
// any other (a key the plug-in does not know, a value its key refuses) is kept in the file as written and logged once,
// by the first of three starts, never lost and never taken.
TEST (PreferencesFile, EveryLineIsTakenOrKeptAndLoggedOverThreeStarts)
{
    struct Case
    {
        const char* file;
        // Taken: the setting the line gives. Kept: the line as the file keeps it.
        const char* key;
        const char* value;
        const char* kept;
    };
    const Case cases[] = {
        { "tavrel 3 : Tavrel 3\n{\n   forcehex : busses\n}\n", "forcehex", "busses", nullptr },
        { "tavrel 3 : Tavrel 3\n{\n   forcehex: busses\n}\n", "forcehex", "busses", nullptr },
        { "tavrel 3 : Tavrel 3\n{\n\tforcehex\t:\toctophonic\n}\n", "forcehex", "octophonic", nullptr },
        { "tavrel 3 : Tavrel 3\n{\n   forcehex :enabled\n}\n", "forcehex", "enabled", nullptr },
        { "forcehex: busses\n", "forcehex", "busses", nullptr },
        { "\xEF\xBB\xBF" "forcehex : busses\n", "forcehex", "busses", nullptr },
        { "\xEF\xBB\xBF" "tavrel 3 : Tavrel 3\n{\n   forcehex : enabled\n}\n", "forcehex", "enabled", nullptr },
        { "tavrel 3 : Tavrel 3\n{\n   networking\t:\tenabled\n}\n", "networking", "enabled", nullptr },
        { "tavrel 3 : Tavrel 3\n{\n   developer mode : enabled\n}\n", "developer mode", "enabled", nullptr },
        { "tavrel 3 : Tavrel 3\n{\n   developer mode : on\n}\n", "developer mode", "(none)", "developer mode : on" },
        { "tavrel 3 : Tavrel 3\n{\n   show wexbow : enabled\n}\n", "show wexbow", "(none)", "show wexbow : enabled" },
        { "tavrel 3 : Tavrel 3\n{\n   network sender : 10.0.0\n}\n", "network sender", "(none)",
          "network sender : 10.0.0" },
        { "tavrel 3 : Tavrel 3\n{\n   colour: teal\n}\n", "colour", "(none)", "colour: teal" },
        { "tavrel 3 : Tavrel 3\n{\n   colour\t:\tblue\n}\n", "colour", "(none)", "colour\t:\tblue" },
        { "\"forcehex\" : busses\n", "forcehex", "(none)", "\"forcehex\" : busses" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        ASSERT_TRUE (WriteFileText (c.file));
        for (int start = 0; start < 3; ++start)
        {
            SCOPED_TRACE (start);
            const auto run = ReadAndWriteBack();
            EXPECT_EQ (Setting (run.values, c.key), c.value);
            const std::vector<std::string> kept = c.kept != nullptr ? std::vector<std::string> { c.kept }
                                                                    : std::vector<std::string>();
            EXPECT_EQ (run.values.file.keptLines, kept);
            if (start == 0 && c.kept != nullptr)
                EXPECT_EQ (run.notes, std::vector<std::string> { "\"" + std::string (c.kept)
                                                                 + "\" is no setting the plug-in reads; the file keeps it" });
            else
                EXPECT_TRUE (run.notes.empty());
            const auto written = FileText();
            EXPECT_NE (written.find (c.kept != nullptr ? std::string (c.kept) : std::string (c.key) + " : " + c.value),
                       std::string::npos)
                << written;
        }
    }

    // A window size the reader refuses stays beside one it takes, which the writer writes; read again, the one it
    // took still wins.
    ASSERT_TRUE (WriteFileText ("tavrel 3 : Tavrel 3\n{\n   window : 800 600\n   window : [900, 700]\n}\n"));
    for (int start = 0; start < 3; ++start)
    {
        const auto run = ReadAndWriteBack();
        EXPECT_EQ (run.values.window.width, 900);
        EXPECT_EQ (run.values.window.height, 700);
        EXPECT_EQ (run.values.file.keptLines, std::vector<std::string> { "window : 800 600" });
        EXPECT_EQ (run.notes.size(), start == 0 ? 1u : 0u);
    }
    PreferencesFile().deleteFile();
}

// The file comes back with the line ends it had and no blanks added: a hand-written file keeps LF or CR LF, and only
// the plug-in's own form (blanks after "{" and each line in the block) keeps its blanks, byte for byte. A leading
// byte-order mark is not written back.
TEST (PreferencesFile, TheFileIsWrittenBackWithItsLineEndsAndNoBlanksAdded)
{
    Preferences::Values defaults;
    defaults.inputGain = 3.0f;
    defaults.settings["forcehex"] = "busses";
    const std::string own = Preferences::Format (defaults);
    std::string ownCrlf;
    for (const char c : own)
        ownCrlf += c == '\n' ? std::string ("\r\n") : std::string (1, c);
    ASSERT_NE (own.find ("{   \n"), std::string::npos) << own;

    struct Case
    {
        const char* what;
        std::string file;
        bool crlf;
        bool blanks;
    };
    const Case cases[] = {
        { "by hand, LF", "tavrel 3 : Tavrel 3\n{\n   input gain : 3\n   forcehex: busses\n}\n", false, false },
        { "by hand, CR LF", "tavrel 3 : Tavrel 3\r\n{\r\n   input gain : 3\r\n   forcehex: busses\r\n}\r\n", true, false },
        { "by hand, bare", "input gain : 3\nforcehex : busses", false, false },
        { "with a byte-order mark", "\xEF\xBB\xBFtavrel 3 : Tavrel 3\r\n{\r\n   input gain : 3\r\n   forcehex : busses\r\n}\r\n",
          true, false },
        { "one line with a blank at its end", "tavrel 3 : Tavrel 3\n{   \n   input gain : 3\n   forcehex : busses   \n}\n",
          false, false },
        { "the plug-in's own, LF", own, false, true },
        { "the plug-in's own, CR LF", ownCrlf, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (WriteFileText (c.file));
        for (int start = 0; start < 2; ++start)
        {
            const auto run = ReadAndWriteBack();
            EXPECT_FLOAT_EQ (run.values.inputGain, 3.0f);
            EXPECT_EQ (Setting (run.values, "forcehex"), "busses");
            const auto written = FileText();
            EXPECT_EQ (written.rfind ("tavrel 3 : Tavrel 3", 0), 0u) << written;
            EXPECT_EQ (written.find ("\r\n") != std::string::npos, c.crlf) << written;
            size_t lineEnds = 0;
            for (size_t at = written.find ('\n'); at != std::string::npos; at = written.find ('\n', at + 1))
            {
                ++lineEnds;
                const bool crlf = at > 0 && written[at - 1] == '\r';
                EXPECT_EQ (crlf, c.crlf) << written;
                const size_t end = crlf ? at - 1 : at;
                if (! c.blanks)
                    EXPECT_NE (written[end - 1], ' ') << written;
            }
            EXPECT_GE (lineEnds, 9u) << written;
            if (c.blanks)
                EXPECT_EQ (written, c.crlf ? ownCrlf : own);
        }
    }
    PreferencesFile().deleteFile();
}

// A file of 400,000 lines the plug-in does not read, and one it reads at its end, is read whole: every line is kept
// and the last is taken. The log names the first five and counts the rest, and a second start in the same process,
// reading the same lines, logs nothing.
TEST (PreferencesFile, ALargeFileIsReadWholeAndLoggedInAFewLines)
{
    constexpr int unread = 400000;
    std::string file = "tavrel 3 : Tavrel 3\n{\n";
    for (int i = 0; i < unread; ++i)
        file += "   colour " + std::to_string (i) + " : a shade nobody reads\n";
    file += "   forcehex : octophonic\n}\n";
    ASSERT_TRUE (WriteFileText (file));
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE (start);
        const auto run = ReadAndWriteBack();
        EXPECT_EQ (Setting (run.values, "forcehex"), "octophonic");
        ASSERT_EQ (run.values.file.keptLines.size(), (size_t) unread);
        EXPECT_EQ (run.values.file.keptLines.back(), "colour 399999 : a shade nobody reads");
        if (start == 0)
        {
            ASSERT_EQ (run.notes.size(), 6u);
            EXPECT_EQ (run.notes[0], "\"colour 0 : a shade nobody reads\" is no setting the plug-in reads; the file keeps it");
            EXPECT_EQ (run.notes[4], "\"colour 4 : a shade nobody reads\" is no setting the plug-in reads; the file keeps it");
            EXPECT_EQ (run.notes[5], "399995 more lines are no settings the plug-in reads; the file keeps them");
        }
        else
            EXPECT_TRUE (run.notes.empty());
    }
    PreferencesFile().deleteFile();
}
