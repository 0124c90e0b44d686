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
#include <sys/stat.h>

namespace
{
    // The lines read as the file's lines are, each key's taken or kept.
    Preferences::Values Read (const std::string& lines, Preferences::Values values = {})
    {
        const std::string text = "tavrel 3 : Tavrel 3\n{\n" + lines + "\n}\n";
        values.file = Preferences::ReadKeyLines (text, [&values] (const TextTreeNode& key)
                                                 { return Preferences::ApplyLine (key, values); });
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
        EXPECT_EQ (Preferences::WriteFile (run.values), "");
        return run;
    }

    std::string Setting (const Preferences::Values& values, const std::string& key)
    {
        const auto found = values.settings.find (key);
        return found != values.settings.end() ? found->second : "(none)";
    }

    // What the values hold for the key, as the key's line writes it: a number or list of its own, or a setting.
    std::string Described (const Preferences::Values& values, const std::string& key)
    {
        const auto list = [] (const auto& entries, int scale)
        {
            std::string text;
            for (const auto entry : entries)
                text += (text.empty() ? "[" : ",") + std::to_string ((int) std::lround (entry * scale));
            return text + "]";
        };
        if (key == "input gain")
            return std::to_string ((int) values.inputGain);
        if (key == "string tuning")
            return list (values.stringTuning, 1);
        if (key == "string gates")
            return list (values.stringGates, 100);
        return Setting (values, key);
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

// A number is taken only whole, as it is written and within its key's range; any other (out of range, with text after
// it, a fraction for a whole number) changes nothing, neither clamped nor read in part. Taken beside each: the same
// key with a number it takes.
TEST (Preferences, ANumberIsTakenOnlyWholeAndWithinItsRange)
{
    struct Case
    {
        const char* line;
        bool taken;
        float gain, gate;
    };
    const Case cases[] {
        { "input gain : 20", true, 20.0f, 0.14f },      { "input gain : -20", true, -20.0f, 0.14f },
        { "input gain : +5", true, 5.0f, 0.14f },       { "input gain : \"5\"", true, 5.0f, 0.14f },
        { "input gain : 35", false, 0.0f, 0.14f },      { "input gain : -30", false, 0.0f, 0.14f },
        { "input gain : loud", false, 0.0f, 0.14f },    { "input gain : 5 # boost", false, 0.0f, 0.14f },
        { "input gain : 5x", false, 0.0f, 0.14f },      { "input gain :", false, 0.0f, 0.14f },
        { "input gate : 100", true, 0.0f, 1.0f },       { "input gate : 0", true, 0.0f, 0.0f },
        { "input gate : 250", false, 0.0f, 0.14f },     { "input gate : abc", false, 0.0f, 0.14f },
        { "input gate : 12x", false, 0.0f, 0.14f },     { "input gate : 3.7", false, 0.0f, 0.14f },
        { "input gate : 99999999999", false, 0.0f, 0.14f }, { "input gate : [12]", false, 0.0f, 0.14f },
        { "gate : 0.14", true, 0.0f, 0.14f },           { "gate : 1", true, 0.0f, 1.0f },
        { "gate : 0.5 0.6", false, 0.0f, 0.14f },       { "gate : nan", false, 0.0f, 0.14f },
        { "gate : inf", false, 0.0f, 0.14f },           { "gate : -1e308", false, 0.0f, 0.14f },
        { "gate : 7", false, 0.0f, 0.14f },
    };
    for (const auto& c : cases)
    {
        const auto values = Read (c.line);
        EXPECT_EQ (values.file.keptLines, c.taken ? std::vector<std::string>() : std::vector<std::string> { c.line });
        EXPECT_FLOAT_EQ (values.inputGain, c.gain) << c.line;
        EXPECT_FLOAT_EQ (values.inputGate, c.gate) << c.line;
    }
}

// A list is taken only whole: its length, and every entry a whole number within its range. A list with one entry it
// cannot take changes none of its strings.
TEST (Preferences, AListIsTakenOnlyWhole)
{
    EXPECT_EQ (Read ("string tuning : [38,45,50,55,59,64]").stringTuning[0], 38);
    EXPECT_EQ (Read ("string tuning : [23,45,50,55,59,88]").stringTuning[5], 88);
    const std::array<int32_t, 6> standard { 40, 45, 50, 55, 59, 64 };
    for (const char* line : { "string tuning : [20,46,50,55,59,89]", "string tuning : [38,45,50,55,59]",
                              "string tuning : [E2,A2,D3,G3,B3,E4]", "string tuning : [0,0,0,0,0,0]",
                              "string tuning : [38,45,50,55,59,64x]", "string tuning : [38,45,50,55,59,[64]]" })
        EXPECT_EQ (Read (line).stringTuning, standard) << line;
    EXPECT_EQ (Read ("string channels : [8,0,0,0,0,0]").stringChannels[1], 6);
    EXPECT_EQ (Read ("string channels : [0,1,2,3,4,7]").stringChannels[5], 7);
    EXPECT_FLOAT_EQ (Read ("string gates : [101,50,20,20,20,20]").stringGates[1], 0.2f);
    EXPECT_FLOAT_EQ (Read ("string gates : [20,20,20,20,20,200]").stringGates[5], 0.2f);
    EXPECT_FLOAT_EQ (Read ("string gates : [0,50,20,20,20,100]").stringGates[1], 0.5f);
    // The window takes what the writer writes back, no less.
    for (const char* line : { "window : [1000, 39]", "window : [3000, 700]", "window : [150, 1000]", "window : [800]" })
        EXPECT_EQ (Read (line).window.width, 0) << line;
    EXPECT_EQ (Read ("window : [1000, 700]").window.height, 700);
    EXPECT_EQ (Read ("window : [201, 1999]").window.width, 201);
}

TEST (Preferences, FeatureSwitches)
{
    const auto values = Read ("halvek amp : disabled\nshow wexbow : enabled\nshow experimental : enabled\n"
                              "instrument : \"cello\"\nforcehex : busses\nthreading : automatic");
    EXPECT_EQ (values.settings.at ("halvek amp"), "enabled");
    EXPECT_EQ (values.settings.count ("show wexbow"), 0u);
    EXPECT_EQ (values.settings.at ("show experimental"), "enabled");
    EXPECT_EQ (values.settings.at ("forcehex"), "busses");
    EXPECT_EQ (values.settings.at ("threading"), "automatic");
    EXPECT_EQ (values.instrument, 30);
    EXPECT_EQ (Read ("instrument : banjo", values).instrument, 30);

    // A text key takes its own words, whole: a later line it does not take leaves the one it took.
    for (const char* line : { "forcehex : busses # hex pickup", "forcehex : [1, 2]", "forcehex : eight", "forcehex :",
                              "threading : sometimes", "threading :", "halvek amp : enabled # on", "sampler : [1]" })
    {
        const auto after = Read (line, values);
        EXPECT_EQ (after.settings, values.settings) << line;
    }
    EXPECT_EQ (Read ("forcehex : octophonic", values).settings.at ("forcehex"), "octophonic");
    EXPECT_EQ (Read ("threading : force multithreading", values).settings.at ("threading"), "force multithreading");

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
        EXPECT_NE (text.find (std::string ("networking : ") + value + "\n"), std::string::npos) << text;
    }
    for (const char* line : { "networking : \"\"", "networking : enabled # on", "networking : enabled on", "networking :" })
        EXPECT_EQ (Read (line).settings.count ("networking"), 0u) << line;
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
// before it: a line the state text reader reads with one of the plug-in's keys and a value that key takes whole is
// taken; any other (a key the plug-in does not know, a value its key does not take as it is written, within its range
// and with nothing after it) is kept in the file as written and logged once, by the first of three starts, never lost,
// never rewritten and never taken.
TEST (PreferencesFile, EveryLineIsTakenOrKeptAndLoggedOverThreeStarts)
{
    const auto inBlock = [] (const std::string& line) { return "tavrel 3 : Tavrel 3\n{\n   " + line + "\n}\n"; };
    const std::string refused = " holds no value the plug-in takes; the file keeps it";
    const std::string unknown = " is no setting the plug-in reads; the file keeps it";
    struct Case
    {
        std::string file;
        // Taken: what the values hold for the key, as its line writes it. Kept: the line as the file keeps it, and
        // how the log says it.
        std::string key;
        std::string value;
        std::string kept;
        std::string said;
    };
    const Case cases[] = {
        { inBlock ("forcehex : busses"), "forcehex", "busses" },
        { inBlock ("forcehex: busses"), "forcehex", "busses" },
        { "tavrel 3 : Tavrel 3\n{\n\tforcehex\t:\toctophonic\n}\n", "forcehex", "octophonic" },
        { inBlock ("forcehex :enabled"), "forcehex", "enabled" },
        { "forcehex: busses\n", "forcehex", "busses" },
        { "\xEF\xBB\xBF" "forcehex : busses\n", "forcehex", "busses" },
        { "\xEF\xBB\xBF" + inBlock ("forcehex : enabled"), "forcehex", "enabled" },
        { inBlock ("networking\t:\tenabled"), "networking", "enabled" },
        { inBlock ("developer mode : enabled"), "developer mode", "enabled" },
        { inBlock ("threading : automatic"), "threading", "automatic" },
        { inBlock ("input gain : 5"), "input gain", "5" },
        { inBlock ("string tuning : [38,45,50,55,59,64]"), "string tuning", "[38,45,50,55,59,64]" },
        { inBlock ("string gates : [20,20,20,20,20,100]"), "string gates", "[20,20,20,20,20,100]" },
        { inBlock ("developer mode : on"), "developer mode", "(none)", "developer mode : on", refused },
        { inBlock ("show wexbow : enabled"), "show wexbow", "(none)", "show wexbow : enabled", refused },
        { inBlock ("network sender : 10.0.0"), "network sender", "(none)", "network sender : 10.0.0", refused },
        { inBlock ("string tuning : [E2,A2,D3,G3,B3,E4]"), "string tuning", "[40,45,50,55,59,64]",
          "string tuning : [E2,A2,D3,G3,B3,E4]", refused },
        { inBlock ("string tuning : [0,0,0,0,0,0]"), "string tuning", "[40,45,50,55,59,64]",
          "string tuning : [0,0,0,0,0,0]", refused },
        { inBlock ("input gain : loud"), "input gain", "0", "input gain : loud", refused },
        { inBlock ("input gain : 50"), "input gain", "0", "input gain : 50", refused },
        { inBlock ("input gain : 5 # boost"), "input gain", "0", "input gain : 5 # boost", refused },
        { inBlock ("string gates : [20,20,20,20,20,200]"), "string gates", "[20,20,20,20,20,20]",
          "string gates : [20,20,20,20,20,200]", refused },
        { inBlock ("forcehex : busses # hex pickup"), "forcehex", "(none)", "forcehex : busses # hex pickup", refused },
        { inBlock ("forcehex : [1, 2]"), "forcehex", "(none)", "forcehex : [1, 2]", refused },
        { inBlock ("threading :"), "threading", "(none)", "threading :", refused },
        { inBlock ("networking : enabled # on"), "networking", "(none)", "networking : enabled # on", refused },
        { inBlock ("colour: teal"), "colour", "(none)", "colour: teal", unknown },
        { "tavrel 3 : Tavrel 3\n{\n   colour\t:\tblue\n}\n", "colour", "(none)", "colour\t:\tblue", unknown },
        { "\"forcehex\" : busses\n", "forcehex", "(none)", "\"forcehex\" : busses", unknown },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        ASSERT_TRUE (WriteFileText (c.file));
        for (int start = 0; start < 3; ++start)
        {
            SCOPED_TRACE (start);
            const auto run = ReadAndWriteBack();
            EXPECT_EQ (Described (run.values, c.key), c.value);
            const auto kept = c.kept.empty() ? std::vector<std::string>() : std::vector<std::string> { c.kept };
            EXPECT_EQ (run.values.file.keptLines, kept);
            if (start == 0 && ! c.kept.empty())
                EXPECT_EQ (run.notes, std::vector<std::string> { "\"" + c.kept + "\"" + c.said });
            else
                EXPECT_TRUE (run.notes.empty());
            const auto written = FileText();
            EXPECT_NE (written.find (c.kept.empty() ? c.key + " : " + c.value : c.kept), std::string::npos) << written;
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

// A file the plug-in may not write, read-only itself or standing in a read-only folder, is read and left as it is,
// byte for byte with its mode, and the first of three starts says so; made writable again, it is written back. A
// write-back that fails (no file yet, in a read-only folder) gives its reason, and the same write then succeeds in the
// folder made writable. The mode decides, so these hold for root too, whom the system lets write anything.
TEST (PreferencesFile, AFileThePlugInMayNotWriteIsLeftAsItIsAndSaidOnce)
{
    const auto file = PreferencesFile();
    const auto folder = file.getParentDirectory();
    const auto setMode = [] (const juce::File& f, mode_t mode)
    { return ::chmod (f.getFullPathName().toRawUTF8(), mode) == 0; };
    const auto modeOf = [] (const juce::File& f)
    {
        struct stat status {};
        ::stat (f.getFullPathName().toRawUTF8(), &status);
        return status.st_mode & 07777;
    };
    struct RestoreFolder
    {
        std::function<void()> restore;
        ~RestoreFolder() { restore(); }
    } restoreFolder { [&] { setMode (folder, 0755); } };

    const std::string text = "tavrel 3 : Tavrel 3\n{\n   input gain : 7\n   input gain : 50\n}\n";
    const std::string lineNote = "\"input gain : 50\" holds no value the plug-in takes; the file keeps it";
    struct Case
    {
        const char* what;
        mode_t fileMode, folderMode;
        std::string said;
    };
    const Case cases[] = {
        { "a read-only file", 0444, 0755, "\"tavrel 3.txt\" is read-only; it is left as it is" },
        { "a read-only folder", 0644, 0555,
          "\"tavrel 3.txt\" stands in a folder the plug-in may not write; it is left as it is" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (WriteFileText (text));
        ASSERT_TRUE (setMode (file, c.fileMode) && setMode (folder, c.folderMode));
        for (int start = 0; start < 3; ++start)
        {
            SCOPED_TRACE (start);
            const auto run = ReadAndWriteBack();
            EXPECT_FLOAT_EQ (run.values.inputGain, 7.0f);
            const auto said = start == 0 ? std::vector<std::string> { c.said, lineNote } : std::vector<std::string>();
            EXPECT_EQ (run.notes, said);
            EXPECT_EQ (FileText(), text);
            EXPECT_EQ (modeOf (file), c.fileMode);
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
        }
        ASSERT_TRUE (setMode (file, 0644) && setMode (folder, 0755));
        ReadAndWriteBack();
        EXPECT_NE (FileText(), text);
        EXPECT_NE (FileText().find ("input gain : 7\n"), std::string::npos) << FileText();
        EXPECT_NE (FileText().find ("input gain : 50\n"), std::string::npos) << FileText();
    }

    ASSERT_TRUE (file.deleteFile() && setMode (folder, 0555));
    std::unique_ptr<FileTree> tree (OpenFileTree (Preferences::folderName, false, true));
    ASSERT_NE (tree, nullptr);
    Preferences::Values values;
    EXPECT_FALSE (Preferences::ReadFile (*tree, values));
    EXPECT_EQ (Preferences::WriteFile (values), "Could not write file: " + file.getFullPathName().toStdString());
    EXPECT_FALSE (file.exists());
    ASSERT_TRUE (setMode (folder, 0755));
    EXPECT_EQ (Preferences::WriteFile (values), "");
    EXPECT_TRUE (file.existsAsFile());
    file.deleteFile();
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
