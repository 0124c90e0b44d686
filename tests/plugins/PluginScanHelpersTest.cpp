/*
 * Checks the small rules the plugin scan is built on: which products are skipped, which candidate
 * comes next, how a description file is named, and how messages are queued. A plugin counts as
 * scanned when a text file with its key exists in the plugins folder, so that fixture needs just
 * empty files.
 */
#include "interface/PluginScanHelpers.h"
#include "interface/PluginScanner.h"
#include "interface/ScanMessageFifo.h"

#include <gtest/gtest.h>

namespace
{
    class PluginsFolder : public ::testing::Test
    {
    protected:
        // The folder is shared with the other scan tests, so it is wiped both before and after
        // each test.
        void SetUp() override { GetPluginsFolder().deleteRecursively(); }
        void TearDown() override { GetPluginsFolder().deleteRecursively(); }

        static void Touch (const juce::String& relativePath)
        {
            const auto file = GetPluginsFolder().getChildFile (relativePath);
            file.getParentDirectory().createDirectory();
            file.create();
        }
    };
}

TEST (IsOwnProductPlugin, MatchesTheMakersProductNamesCaseSensitively)
{
    const std::pair<const char*, bool> cases[] = {
        { "Tavrel 3", true },     { "My Bolmar Synth", true }, { "Ruskel", true },
        { "/usr/lib/vst3/Pennow.vst3", true }, { "Quillet", true }, { "tavrel 3", false },
        { "Sine Instrument", false }, { "", false },
    };
    for (const auto& [name, own] : cases)
        EXPECT_EQ (IsOwnProductPlugin (name), own) << name;
}

TEST_F (PluginsFolder, FindUnscannedPluginCountsFilesInSubfoldersAndComparesNamesExactly)
{
    // A's file counts although it is in a subfolder, and C has its own. B's differs in case, so B
    // is the one still to be scanned.
    Touch ("sub/VST3_A.txt");
    Touch ("vst3_b.txt");
    Touch ("VST3_C.txt");

    juce::StringPairArray candidates;
    candidates.set ("VST3_A", "/a.vst3");
    candidates.set ("VST3_B", "/b.vst3");
    candidates.set ("VST3_C", "/c.vst3");

    const auto [name, value] = FindUnscannedPlugin (candidates);
    EXPECT_EQ (name, "VST3_B");
    EXPECT_EQ (value, "/b.vst3");
}

TEST_F (PluginsFolder, FindUnscannedPluginAnswersNothingWhenEverythingHasAFile)
{
    Touch ("VST3_A.txt");
    juce::StringPairArray candidates;
    // No candidates and no unscanned candidates give the same answer, a pair of empty strings.
    EXPECT_EQ (FindUnscannedPlugin (candidates), (std::pair<juce::String, juce::String>()));
    candidates.set ("VST3_A", "/a.vst3");
    EXPECT_EQ (FindUnscannedPlugin (candidates), (std::pair<juce::String, juce::String>()));
}

TEST (DescriptionFileKey, KeepsOnlyLettersDigitsAndTheThreeMarks)
{
    EXPECT_EQ (PluginScanner::DescriptionFileKey ("VST3", "Sine Instrument (x64)"), "VST3_SineInstrumentx64");
    // Plus, minus and underscore survive; slashes, dots and the accented letter are dropped.
    EXPECT_EQ (PluginScanner::DescriptionFileKey ("VST3", "a+b-c_d/../é.ok"), "VST3_a+b-c_dok");
    EXPECT_EQ (PluginScanner::DescriptionFileKey ("VST3", "../.."), "VST3_");
}

TEST (ScanMessageFifo, HoldsNinetyNineMessagesInOrder)
{
    ScanMessageFifo fifo;
    int stored = 0;
    // A push answers 1 when stored and 0 when full, so the sum counts the stored ones. Messages 99
    // to 119 are refused, and the oldest are kept.
    for (int i = 0; i < 120; ++i)
        stored += ScanMessageFifoPush (fifo, juce::String (i));
    EXPECT_EQ (stored, 99);

    juce::String message;
    for (int i = 0; i < 99; ++i)
    {
        ASSERT_EQ (ScanMessageFifoPop (fifo, message), 1);
        EXPECT_EQ (message, juce::String (i));
    }
    EXPECT_EQ (ScanMessageFifoPop (fifo, message), 0);
}
