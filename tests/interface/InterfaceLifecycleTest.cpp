/*
 * Takes a whole interface through start and shut-down and checks what it leaves behind: the log
 * file, the log ring, the preferences files and some answers of the module API. Where a test needs
 * input on disk, it writes that first, then calls MakeInterface, asks the API, and destroys the
 * interface with reset(), because the shut-down writes the stop lines and the preferences. The
 * tests share one data folder and some state that lasts for the whole process, such as what has
 * been logged already, so a test has to start from the cleared folder that SetUp gives it.
 */
#include "common/DataFolder.h"
#include "tests/interface/InterfaceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace
{
    // The name may be a path below the data folder, such as "Preferences/tavrel 3.txt", since
    // getChildFile resolves relative paths.
    juce::File DataFile (const char* name)
    {
        return juce::File (ResolveDataFolder ({})).getChildFile (name);
    }

    // A line that is not found gives lines.size(), and that value is a valid start for the next
    // search, so one miss in a chain of searches carries through to the last result. The line at
    // `from` is searched too; `from` must not be greater than lines.size().
    size_t IndexOf (const std::vector<std::string>& lines, const std::string& line, size_t from = 0)
    {
        const auto found = std::find (lines.begin() + (std::ptrdiff_t) from, lines.end(), line);
        return (size_t) (found - lines.begin());
    }

    class InterfaceLifecycle : public ::testing::Test
    {
    protected:
        // Runs before the interface is built. The tests read the log by fixed index and expect
        // default values where no file was written, so lines or preferences left by an earlier
        // test would change their results. Nothing is cleared after a test, so the last one's
        // files stay on disk.
        void SetUp() override
        {
            DataFile ("Tavrel 3 Log VST3.txt").deleteFile();
            DataFile ("Preferences").deleteRecursively();
        }
    };
}

TEST_F (InterfaceLifecycle, StartAndStopWriteTheLogHeaderTheStartLinesAndTheStopLinesInOrder)
{
    auto tavrel = MakeInterface();
    const juce::File log = tavrel->GetLogFile();
    EXPECT_EQ (log, DataFile ("Tavrel 3 Log VST3.txt"));
    // The destructor writes the stop lines, so the file can be read in full only from here on. The
    // path was copied into `log` before, as the interface is gone afterwards.
    tavrel.reset();

    const auto lines = ReadLines (log);
    // The least a full log holds: 5 header lines, 8 start lines, 4 stop lines and the 2 closing
    // lines make 19, and ReadLines adds an empty entry after the last line end. It also keeps the
    // fixed indices below, up to 12, inside the vector.
    ASSERT_GE (lines.size(), 20u);
    EXPECT_EQ (lines[0], "");
    EXPECT_EQ (lines[1], std::string (58, '*'));
    EXPECT_EQ (lines[2], "Tavrel 3 3.0.1 -  64-bit");
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // time after it open.
    EXPECT_EQ (lines[3].rfind ("Log started: ", 0), 0u);
    EXPECT_EQ (lines[4], "");

    const std::string dataFolder = ResolveDataFolder ({});
    const std::vector<std::string> startLines {
        "Log file: " + log.getFullPathName().toStdString(), "Data folder: " + dataFolder, "Tavrel 3 3.0.1",
        "Initializing platform", "Initializing plugin formats", "Skelmor Engine is ready",
        "User Directory: " + dataFolder, "Setup Skelmor Engine"
    };
    // The start lines follow the header without a gap: the first is lines[5], the eighth
    // lines[12]. An extra line between them fails the test.
    for (size_t i = 0; i < startLines.size(); ++i)
        EXPECT_EQ (lines[5 + i], startLines[i]);

    // Each search starts where the one before ended, so the four lines must stand in this order.
    // If one is missing, its index is lines.size(), the later searches return the same, and the
    // single check of `stopped` catches it.
    const size_t stopping = IndexOf (lines, "Stopping Skelmor Engine");
    const size_t destroying = IndexOf (lines, "Destroying Skelmor Engine", stopping);
    const size_t shutting = IndexOf (lines, "Shutting down SKELMOR Engine...", destroying);
    const size_t stopped = IndexOf (lines, "Engine stopped", shutting);
    ASSERT_LT (stopped, lines.size());
    // The engine may add texts of its own while it goes; the interface's last two lines end the file.
    std::vector<std::string> tail (lines.begin() + (std::ptrdiff_t) stopped + 1, lines.end());
    // The text ends with a line end, which ReadLines turns into an empty last entry; it has to go
    // before the last two lines are compared.
    while (! tail.empty() && tail.back().empty())
        tail.pop_back();
    // Without two entries, tail.end() - 2 below would point before the start of the vector.
    ASSERT_GE (tail.size(), 2u);
    EXPECT_EQ (std::vector<std::string> (tail.end() - 2, tail.end()),
               (std::vector<std::string> { "Destroying audio system", "Destroying interface" }));
}

TEST_F (InterfaceLifecycle, TheEngineStartLinesReachTheFileButNotTheRing)
{
    auto tavrel = MakeInterface();
    // Drained while the interface is alive, so the ring holds texts of the start only. The "\n" in
    // the second search shows that the text ends its line there.
    const auto ring = DrainLogRing (tavrel->GetModuleAPI());
    EXPECT_EQ (ring.find ("Skelmor Engine is ready"), std::string::npos);
    EXPECT_NE (ring.find ("Setup Skelmor Engine\n"), std::string::npos);
}

TEST_F (InterfaceLifecycle, ShutDownWritesThePreferencesFile)
{
    auto tavrel = MakeInterface();
    tavrel->GetModuleAPI().SetInstrument (17);
    tavrel.reset();

    // The comparison is exact, so the three blanks before the line ends and the order of the keys
    // count. Instrument 17 is written by its name, and gates as whole percents: 14 stands for
    // 0.14. Tuning, window and the text settings have no line here, as this test sets none of
    // them.
    const juce::String expected = "tavrel 3 : Tavrel 3\r\n"
                                  "{   \r\n"
                                  "   instrument : guitar hex   \r\n"
                                  "   input gain : 0   \r\n"
                                  "   input gate : 14   \r\n"
                                  "   input dynamics : 33   \r\n"
                                  "   input brightness : 0   \r\n"
                                  "   input sensitivity : 50   \r\n"
                                  "   string channels : [7,6,5,4,3,2]   \r\n"
                                  "   string gates : [20,20,20,20,20,20]   \r\n"
                                  "}\r\n";
    EXPECT_EQ (DataFile ("Preferences/tavrel 3.txt").loadFileAsString(), expected);
}

TEST_F (InterfaceLifecycle, APreferencesFileIsReadAtStartAndWrittenBackTheSame)
{
    // SetUp deleted the folder, and writing a file does not create the folder it goes into.
    DataFile ("Preferences").createDirectory();
    // This text already has the writer's key order, blanks and CR LF line ends, so it can be
    // compared with the written file as it stands. A new key or a changed order in the writer has
    // to be followed here.
    const juce::String saved = "tavrel 3 : Tavrel 3\r\n"
                               "{   \r\n"
                               "   instrument : bass   \r\n"
                               "   input gain : -7   \r\n"
                               "   input gate : 21   \r\n"
                               "   input dynamics : 40   \r\n"
                               "   input brightness : 3   \r\n"
                               "   input sensitivity : 61   \r\n"
                               "   threading : force multithreading   \r\n"
                               "   show experimental : enabled   \r\n"
                               "   halvek amp : enabled   \r\n"
                               "   string tuning : [38,45,50,55,59,88]   \r\n"
                               "   string channels : [0,1,2,3,4,5]   \r\n"
                               "   string gates : [0,10,20,30,40,100]   \r\n"
                               "   window : [1200, 800]   \r\n"
                               "}\r\n";
    ASSERT_TRUE (DataFile ("Preferences/tavrel 3.txt").replaceWithText (saved));

    auto tavrel = MakeInterface();
    auto& api = tavrel->GetModuleAPI();
    EXPECT_EQ (api.GetInstrument(), 20);
    EXPECT_FLOAT_EQ (api.GetInputGain(), -7.0f);
    // The file holds percents and the API fractions: 21 is read as 0.21, and the last string gate,
    // 100, as 1.0.
    EXPECT_FLOAT_EQ (api.GetInputGate(), 0.21f);
    EXPECT_EQ (api.GetStringTuning (0), 38);
    EXPECT_EQ (api.GetStringTuning (5), 88);
    EXPECT_EQ (api.GetStringChannel (1), 1);
    EXPECT_FLOAT_EQ (api.GetStringGate (5), 1.0f);
    EXPECT_EQ (api.GetSetting ("threading"), "force multithreading");
    EXPECT_EQ (tavrel->GetWindowSize().width, 1200);
    tavrel.reset();

    EXPECT_EQ (DataFile ("Preferences/tavrel 3.txt").loadFileAsString(), saved);
}

// A line someone wrote by hand with text after its value ("networking : enabled # on") costs no other line: the other
// lines are read, and it is kept as written and taken for nothing (only "enabled" alone opens the network), read
// again the same.
TEST_F (InterfaceLifecycle, ALineWithTextAfterItsValueCostsNoOtherLine)
{
    DataFile ("Preferences").createDirectory();
    // replaceWithText writes "\n" as CR LF by default, so the file on disk has CR LF ends although
    // the literal has none. That is why the checks below look for "\r\n".
    ASSERT_TRUE (DataFile ("Preferences/tavrel 3.txt")
                     .replaceWithText ("tavrel 3 : Tavrel 3\n{\n   instrument : bass\n   input gain : -7\n"
                                       "   networking : enabled # on\n   input gate : 21 # mine\n"
                                       "   string tuning : [38,45,50,55,59,64]\n}\n"));
    // The second pass starts from the file that the first pass wrote back, so it shows that the
    // kept lines survive being read again.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE (pass == 0 ? "written by hand" : "written back");
        auto tavrel = MakeInterface();
        auto& api = tavrel->GetModuleAPI();
        EXPECT_EQ (api.GetInstrument(), 20);
        EXPECT_FLOAT_EQ (api.GetInputGain(), -7.0f);
        // "21 # mine" is not read in part as 21; the gate stays at its default of 0.14.
        EXPECT_FLOAT_EQ (api.GetInputGate(), 0.14f);
        EXPECT_EQ (api.GetStringTuning (0), 38);
        EXPECT_EQ (api.GetSetting ("networking"), "");
        tavrel.reset();
        const auto written = DataFile ("Preferences/tavrel 3.txt").loadFileAsString();
        EXPECT_TRUE (written.contains ("   networking : enabled # on\r\n")) << written;
        EXPECT_TRUE (written.contains ("   input gate : 21 # mine\r\n")) << written;
        EXPECT_TRUE (written.contains ("input gain : -7")) << written;
    }
}

// A write-back that fails (the preferences folder read-only, no file in it) is logged with its reason, once a process
// while it fails the same way, however often and by however many instances it is written; once a write works, the
// next failure is said again.
TEST_F (InterfaceLifecycle, APreferencesWriteThatFailsIsLoggedOnce)
{
    const auto folder = DataFile ("Preferences");
    folder.createDirectory();
    // Mode 0555 takes the right to write from the folder, 0755 gives it back.
    const auto setMode = [&folder] (mode_t mode) { return ::chmod (folder.getFullPathName().toRawUTF8(), mode) == 0; };
    ASSERT_TRUE (setMode (0555));
    auto first = MakeInterface();
    auto second = MakeInterface();
    // Adds up the messages of both interfaces, because the failure is logged once for the process
    // and may stand in either list.
    const auto failures = [&first, &second]
    {
        int count = 0;
        for (const auto* tavrel : { first.get(), second.get() })
            for (const auto& entry : tavrel->GetMessageList())
                count += entry.text.startsWith ("Preferences: Could not write file: ") ? 1 : 0;
        return count;
    };
    // Three failing writes by two instances must leave one message between them.
    first->WritePreferences();
    first->WritePreferences();
    second->WritePreferences();
    EXPECT_EQ (failures(), 1);
    EXPECT_FALSE (DataFile ("Preferences/tavrel 3.txt").exists());
    ASSERT_TRUE (setMode (0755));
    second->WritePreferences();
    EXPECT_TRUE (DataFile ("Preferences/tavrel 3.txt").existsAsFile());
    // The order matters: a file can be deleted only while its folder is writable, so the mode is
    // changed after the deletion. The file has to go so that the next write fails in the same way
    // as the first ones.
    ASSERT_TRUE (DataFile ("Preferences/tavrel 3.txt").deleteFile() && setMode (0555));
    first->WritePreferences();
    EXPECT_EQ (failures(), 2);
    // Made writable before the interfaces go, since they write the preferences as they shut down,
    // and so that the next SetUp can delete the folder.
    ASSERT_TRUE (setMode (0755));
    first.reset();
    second.reset();
}

// Lines a person wrote that the interface does not take (a key of their own, a note, a key of a later version) go back
// into the file it writes, each once, and are logged; a line written bare outside the block, as the README gives the
// forced input layout, is read as the block's line. A file holding what the writer could not write back (a block of
// its own) is left as it is.
TEST_F (InterfaceLifecycle, PreferenceLinesItDoesNotTakeStayInTheFile)
{
    // `kept` lists the lines the interface does not take, in the order they must have in the
    // written file; `forcehex` is the value the setting must have after reading. A line that is
    // taken, such as "input gain : 3", is not listed.
    struct Case
    {
        const char* what;
        const char* file;
        std::vector<std::string> kept;
        const char* forcehex;
    };
    const Case cases[] = {
        { "a bare line alone", "forcehex : busses\n", {}, "busses" },
        { "lines of its own inside the block",
          "tavrel 3 : Tavrel 3\n{\n   colour : teal\n   input gain : 3\n   my own note\n   mode : fast\n}\n",
          { "colour : teal", "my own note", "mode : fast" }, "" },
        { "bare lines after the block", "tavrel 3 : Tavrel 3\n{\n   input gain : 3\n}\nforcehex : octophonic\ncolour : teal\n",
          { "colour : teal" }, "octophonic" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DataFile ("Preferences").createDirectory();
        ASSERT_TRUE (DataFile ("Preferences/tavrel 3.txt").replaceWithText (c.file));
        for (int pass = 0; pass < 2; ++pass)
        {
            SCOPED_TRACE (pass == 0 ? "written by hand" : "written back");
            auto tavrel = MakeInterface();
            EXPECT_EQ (tavrel->GetModuleAPI().GetSetting ("forcehex"), c.forcehex);
            // Counted by the start and end of the text, so other preference messages do not
            // disturb the number. "colour : teal" stands in two cases and must be logged in the
            // first pass of both.
            int notes = 0;
            for (const auto& entry : tavrel->GetMessageList())
                notes += entry.text.startsWith ("Preferences: \"") && entry.text.endsWith ("the file keeps it") ? 1 : 0;
            // Logged by the first instance that reads them in the process, not again.
            EXPECT_EQ (notes, pass == 0 ? (int) c.kept.size() : 0);
            tavrel.reset();

            juce::StringArray lines;
            lines.addLines (DataFile ("Preferences/tavrel 3.txt").loadFileAsString());
            // Trimming makes the checks independent of indentation and of blanks before the line
            // ends.
            lines.trim();
            lines.removeEmptyStrings();
            ASSERT_GE (lines.size(), 3);
            EXPECT_EQ (lines[0], "tavrel 3 : Tavrel 3");
            EXPECT_EQ (lines[lines.size() - 1], "}");
            // The kept lines close the block, after the interface's own.
            std::vector<std::string> last;
            // With "}" at index n - 1, three kept lines must fill n - 4 to n - 2, in their order
            // and with nothing after them.
            for (int i = lines.size() - 1 - (int) c.kept.size(); i < lines.size() - 1; ++i)
                last.push_back (lines[i].toStdString());
            EXPECT_EQ (last, c.kept) << lines.joinIntoString ("\n");
            // indexOf gives -1 for a missing line; 0 is the title and 1 the "{". An index above 1
            // therefore means that the bare line has been moved into the block.
            if (*c.forcehex != 0)
                EXPECT_GT (lines.indexOf (juce::String ("forcehex : ") + c.forcehex), 1) << lines.joinIntoString ("\n");
        }
    }

    const juce::String nested = "tavrel 3 : Tavrel 3\n{\n   input gain : 3\n   mine : Mine\n   {\n      a : 1\n   }\n}\n";
    ASSERT_TRUE (DataFile ("Preferences/tavrel 3.txt").replaceWithText (nested));
    // The text is read back and not compared with `nested`, because replaceWithText has changed
    // the line ends on disk.
    const auto written = DataFile ("Preferences/tavrel 3.txt").loadFileAsString();
    auto tavrel = MakeInterface();
    EXPECT_FLOAT_EQ (tavrel->GetModuleAPI().GetInputGain(), 3.0f);
    // The gain now differs from the 3 in the file, so a file that is unchanged after shut-down
    // shows that it was not written, not merely written with equal values.
    tavrel->GetModuleAPI().SetInputGain (5.0f);
    tavrel.reset();
    EXPECT_EQ (DataFile ("Preferences/tavrel 3.txt").loadFileAsString(), written);
}

TEST_F (InterfaceLifecycle, TheStyleFileSetsTheStyle)
{
    DataFile ("Preferences").createDirectory();
    ASSERT_TRUE (DataFile ("Preferences/style.txt")
                     .replaceWithText ("style : Style\n{\n   scale : 1.5\n   lineheight : 3.0\n   thumbs : enabled\n"
                                       "   font module : \"Bebas\"\n}\n"));
    auto tavrel = MakeInterface();
    const auto& style = *tavrel->GetModuleAPI().GetStyle();
    EXPECT_FLOAT_EQ (style.scale, 1.5f);
    // Unlike an input gain out of its range, which changes nothing, a line height of 3.0 is
    // brought to the upper limit of 2.0.
    EXPECT_FLOAT_EQ (style.lineHeight, 2.0f);
    EXPECT_EQ (style.thumbs, 1);
    EXPECT_EQ (style.moduleFont, "Bebas");
    // The line height it cannot take is logged once.
    std::vector<juce::String> logged;
    for (const auto& entry : tavrel->GetMessageList())
        if (entry.text.startsWith ("Preferences: "))
            logged.push_back (entry.text);
    ASSERT_EQ (logged.size(), 1u);
    EXPECT_EQ (logged[0], "Preferences: lineheight : 3.0 is not a value its control takes; it loads as 2.00");
    // SetUp clears the folder for this fixture only; another test using the same data folder would
    // start with this style.
    DataFile ("Preferences/style.txt").deleteFile();
}

TEST_F (InterfaceLifecycle, NotificationsArePrefixedByLevelAndKept)
{
    auto tavrel = MakeInterface();
    tavrel->Notify (2, "broken");
    tavrel->Notify (7, "plain");
    const auto ring = DrainLogRing (tavrel->GetModuleAPI());
    EXPECT_NE (ring.find ("Error: broken\n"), std::string::npos);
    // The line end in front of "plain" shows that level 7 gets no prefix. The list below holds the
    // bare text for both, and kind 0 for level 7.
    EXPECT_NE (ring.find ("\nplain\n"), std::string::npos);
    const auto list = tavrel->GetNotificationList();
    ASSERT_GE (list.size(), 2u);
    EXPECT_EQ (list[list.size() - 2].kind, 2);
    EXPECT_EQ (list[list.size() - 2].text, "broken");
    EXPECT_EQ (list.back().kind, 0);
}

TEST_F (InterfaceLifecycle, ImportScriptsAddTheirExtensions)
{
    // The scripts must be in place before MakeInterface, for the interface built there is the one
    // asked. Only the name "Import.<extension>.lua" directly in this folder counts:
    // "MyImport.wav.lua" and the script in "sub" add nothing, while SFZ is importable without a
    // script.
    const auto lua = juce::File (ResolveDataFolder ("Lua"));
    lua.getChildFile ("Import.MID.lua").replaceWithText ("");
    lua.getChildFile ("MyImport.wav.lua").replaceWithText ("");
    lua.getChildFile ("sub/Import.aif.lua").create();
    auto tavrel = MakeInterface();
    auto& api = tavrel->GetModuleAPI();
    EXPECT_TRUE (api.IsImportableFile ("song.MID"));
    EXPECT_TRUE (api.IsImportableFile ("bank.SFZ"));
    EXPECT_FALSE (api.IsImportableFile ("x.wav"));
    EXPECT_FALSE (api.IsImportableFile ("x.aif"));
    EXPECT_FALSE (api.IsImportableFile ("sfz."));
    // SetUp does not clear this folder, so the scripts would stay for later tests.
    lua.deleteRecursively();
}

TEST_F (InterfaceLifecycle, SerialNumbersAreTakenOncePerInterface)
{
    auto first = MakeInterface();
    auto second = MakeInterface();
    // Only the difference is checked, as interfaces built earlier in the process have taken
    // numbers too.
    EXPECT_EQ (second->GetPatchRecord().serial, first->GetPatchRecord().serial + 1);
}

TEST_F (InterfaceLifecycle, OnlyTheStandaloneBuildRegistersForCrashLogs)
{
    auto plugin = MakeInterface (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_FALSE (plugin->GetModuleAPI().IsStandalone());
    auto standalone = MakeInterface (juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_TRUE (standalone->GetModuleAPI().IsStandalone());
    // Asked of the class, not of an instance: it gives the standalone wrapper type although the
    // VST3 interface is still alive.
    EXPECT_EQ (TavrelInterface::GetProductIdentity().hostWrapperType, juce::AudioProcessor::wrapperType_Standalone);
}
