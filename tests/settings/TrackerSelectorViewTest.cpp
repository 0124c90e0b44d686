/*
 * Opens a TrackerSelectorView on a screen whose api records what it is asked, and checks which
 * rows the view lists and what a click on one does. Description files written below the Trackers
 * data folder become rows of the middle column, lists[1], above the built-in trackers; ClickItem
 * then turns a row into parameter settings in api.set and a tracker request in api.loads. Its
 * result is true while the list stays open and false once a tracker was asked for. Files have to
 * be on disk before the view is opened, and typing replaces the rows with catalogue hits.
 */
#include "tests/settings/SettingsFixture.h"
#include "common/DataFolder.h"
#include "ui/settings/TrackerSelectorView.h"

#include <gtest/gtest.h>

namespace
{
    using Settings = std::vector<std::pair<std::string, float>>;

    // The order counts: tests compare the listed rows with this as a whole, and take its size as
    // the number of rows that are not files.
    const std::vector<std::string> builtIns { "Tavrel 4", "Tavrel 3", "Tavrel 3 Hex", "Bolmar 3", "Ruskel 3", "Flosk 3",
                                              "External Tracker" };

    class TrackerSelector : public testing::Test
    {
    protected:
        // The folder is on disk and outlasts a test; a file left in it would add rows and a
        // separator to the next test's list.
        void SetUp() override { Folder().deleteRecursively(); }

        static juce::File Folder() { return DataFolderFile ("Trackers"); }

        // Makes the parent folder first, because SetUp removed the whole tree and a name may hold
        // a subfolder, as "sub/deep.txt" does.
        static juce::File Write (const juce::String& name, const juce::String& text)
        {
            const auto file = Folder().getChildFile (name);
            file.getParentDirectory().createDirectory();
            EXPECT_TRUE (file.replaceWithText (text));
            return file;
        }

        TrackerSelectorView* Open()
        {
            auto* view = new TrackerSelectorView (screen.api, screen.component);
            screen.Open (view);
            return view;
        }

        static std::vector<std::string> Labels (const TrackerSelectorView& view)
        {
            std::vector<std::string> labels;
            for (const auto& row : view.lists[1])
                labels.push_back (row.label);
            return labels;
        }

        // The first row with the label, or -1 when there is none, so a caller that indexes
        // lists[1] with the result needs the label to be listed.
        static int RowOf (const TrackerSelectorView& view, const std::string& label)
        {
            for (size_t i = 0; i < view.lists[1].size(); ++i)
                if (view.lists[1][i].label == label)
                    return static_cast<int> (i);
            return -1;
        }

        SettingsScreen screen;
    };
}

TEST_F (TrackerSelector, AnEmptyFolderGivesTheBuiltInTrackersAlone)
{
    auto* view = Open();
    EXPECT_EQ (Labels (*view), builtIns);
    EXPECT_EQ (view->GetItemCount (0), 0);
    EXPECT_EQ (view->GetItemCount (2), 0);
    for (const auto& row : view->lists[1])
    {
        // A built-in row's value is the tracker's name itself; a file's row holds its full path
        // instead and has text style 1.
        EXPECT_EQ (row.value, row.label);
        EXPECT_EQ (row.textStyle, 0);
    }
}

// Files below the folder are listed by their own names, hidden ones are not, and leading exclamation marks are not
// drawn; a separator stands between the files and the built-in trackers.
TEST_F (TrackerSelector, DescriptionFilesAreListedAboveASeparator)
{
    const auto deep = Write ("sub/deep.txt", "d : Tavrel 3 { }");
    Write (".hidden.txt", "h : Tavrel 3 { }");
    const auto bang = Write ("!!bang.txt", "b : Tavrel 3 { }");
    Write ("notes.md", "not a description");
    auto* view = Open();
    auto labels = Labels (*view);
    // Two files and the separator come on top of the built-ins: the hidden file and the .md file
    // add no row.
    ASSERT_EQ (labels.size(), builtIns.size() + 3);
    // The test leaves the order of the two files open, so only those two are sorted; '!' comes
    // before 'd'.
    std::sort (labels.begin(), labels.begin() + 2);
    EXPECT_EQ (labels[0], "!!bang");
    EXPECT_EQ (labels[1], "deep");
    EXPECT_EQ (labels[2], "");
    EXPECT_EQ (std::vector<std::string> (labels.begin() + 3, labels.end()), builtIns);

    // The row keeps the exclamation marks in its label and its path; only the text DrawItem draws
    // loses them.
    const auto& bangRow = view->lists[1][static_cast<size_t> (RowOf (*view, "!!bang"))];
    EXPECT_EQ (bangRow.value, bang.getFullPathName().toStdString());
    EXPECT_EQ (bangRow.textStyle, 1);
    EXPECT_EQ (view->lists[1][static_cast<size_t> (RowOf (*view, "deep"))].value, deep.getFullPathName().toStdString());
    RecordingTexture row;
    view->DrawItem (&row, RowOf (*view, "!!bang"), 1, 0);
    ASSERT_EQ (row.Find ("DrawText").size(), 1u);
    EXPECT_EQ (row.Find ("DrawText")[0]->text, "bang");
    EXPECT_EQ (row.Find ("DrawText")[0]->numbers[1], 1.0);

    // The separator and rows outside the middle column keep the list open and do nothing.
    EXPECT_TRUE (view->ClickItem (2, 1, 0.5f));
    EXPECT_TRUE (view->ClickItem (0, 0, 0.5f));
    // This one is in the middle column but past its end: the list has 10 rows, two files, the
    // separator and seven built-ins.
    EXPECT_TRUE (view->ClickItem (99, 1, 0.5f));
    EXPECT_TRUE (screen.api.loads.empty());
    EXPECT_TRUE (screen.api.set.empty());
}

// A built-in row loads its tracker into the rack's first place, made when the rack has none, and closes the list.
TEST_F (TrackerSelector, ABuiltInRowLoadsItsTrackerIntoTheFirstPlace)
{
    auto* view = Open();
    EXPECT_FALSE (view->ClickItem (RowOf (*view, "Tavrel 3 Hex"), 1, 0.5f));
    ASSERT_EQ (screen.api.layout.children.size(), 1u);
    ASSERT_EQ (screen.api.loads.size(), 1u);
    EXPECT_EQ (screen.api.loads[0].target, &screen.api.layout.children[0]);
    EXPECT_EQ (screen.api.loads[0].kind, 6);
    EXPECT_EQ (screen.api.loads[0].name, "Tavrel 3 Hex");
}

// Description files, as the table of keys says: clamps, six-entry lists, missing and bad values.
TEST_F (TrackerSelector, DescriptionFilesApplyTheirSettingsThenLoadTheirTracker)
{
    struct Case
    {
        const char* text;
        // Compared entry by entry, so the order in which the settings are applied counts too.
        Settings expected;
        // Null when no tracker is to be loaded, in which case the list must stay open.
        const char* loaded;
    };
    // Gain is held to -20..20, so 50 gives 20. The other inputs are percentages held to 0..1: 150
    // gives 1, 25 gives 0.25. The lowest pitch is held to 28..64, and "x" reads as 0 and so gives
    // 28, while "7abc" reads as 7. Channels count from 1 in the file and from 0 in the setting; 9
    // and 0 set nothing. A list of five entries is passed over whole, yet the tracker loads.
    // String tunings and string gates are not clamped: "x" gives 0 and 250 gives 2.5. "Input Gain"
    // sets nothing, as keys are matched by case, and a repeated key is applied twice.
    const Case cases[] {
        { "a : Tavrel 3 { input gain : 50 }", { { "gain", 20.0f } }, "Tavrel 3" },
        { "a : Bolmar 3 { input gain : -50\n input gate : 150\n input dynamics : 25\n input sensitivity : -3\n"
          " input brightness : 100 }",
          { { "gain", -20.0f }, { "gate", 1.0f }, { "dynamics", 0.25f }, { "sensitivity", 0.0f }, { "brightness", 1.0f } },
          "Bolmar 3" },
        { "a : Tavrel 3 { lowest pitch : 20 }", { { "tuning0", 28.0f } }, "Tavrel 3" },
        { "a : Tavrel 3 { lowest pitch : 70 }", { { "tuning0", 64.0f } }, "Tavrel 3" },
        { "a : Tavrel 3 { lowest pitch : x\n input gate : 7abc }", { { "tuning0", 28.0f }, { "gate", 0.07f } }, "Tavrel 3" },
        { "a : Tavrel 3 { string audio channels : [1, 2, 3, 4, 9, 0] }",
          { { "channel0", 0.0f }, { "channel1", 1.0f }, { "channel2", 2.0f }, { "channel3", 3.0f } }, "Tavrel 3" },
        { "a : Tavrel 3 { string audio channels : [1, 2, 3, 4, 5]\n string tuning : [40, 45, 50, 55, 59] }", {},
          "Tavrel 3" },
        { "a : Tavrel 3 { string tuning : [40, 45, x, 55, 59, 64] }",
          { { "tuning0", 40.0f }, { "tuning1", 45.0f }, { "tuning2", 0.0f }, { "tuning3", 55.0f }, { "tuning4", 59.0f },
            { "tuning5", 64.0f } },
          "Tavrel 3" },
        { "a : Tavrel 3 { string gates : [10, 20, 30, 40, 50, 250]\n mode : 3\n noise floor : 9\n Input Gain : 5 }",
          { { "stringgate0", 0.1f }, { "stringgate1", 0.2f }, { "stringgate2", 0.3f }, { "stringgate3", 0.4f },
            { "stringgate4", 0.5f }, { "stringgate5", 2.5f } },
          "Tavrel 3" },
        { "a : Tavrel 3 { input gain : 5\n input gain : 6 }", { { "gain", 5.0f }, { "gain", 6.0f } }, "Tavrel 3" },
        { "a : External Tracker { }", {}, "External Tracker" },
        // A type that names no tracker applies the settings and loads nothing; a text that does not parse does
        // nothing.
        { "a : Reverb { input gate : 50 }", { { "gate", 0.5f } }, nullptr },
        { "a : Tavrel 3 { input gain : [", {}, nullptr },
    };
    for (const auto& c : cases)
    {
        // A screen for each case, so that set and loads hold what this case's click did and
        // nothing from the case before.
        SettingsScreen fresh;
        const auto file = Write ("case.txt", c.text);
        auto* view = new TrackerSelectorView (fresh.api, fresh.component);
        fresh.Open (view);
        const int row = RowOf (*view, "case");
        // The only file in the folder stands first, above the separator.
        ASSERT_EQ (row, 0) << c.text;
        const bool keepsOpen = view->ClickItem (row, 1, 0.5f);
        // Has to stop the test on a mismatch, since the loop below indexes set by the expected
        // count.
        ASSERT_EQ (fresh.api.set.size(), c.expected.size()) << c.text;
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ (fresh.api.set[i].first, c.expected[i].first) << c.text;
            EXPECT_FLOAT_EQ (fresh.api.set[i].second, c.expected[i].second) << c.text;
        }
        if (c.loaded == nullptr)
        {
            EXPECT_TRUE (keepsOpen) << c.text;
            EXPECT_TRUE (fresh.api.loads.empty()) << c.text;
        }
        else
        {
            EXPECT_FALSE (keepsOpen) << c.text;
            ASSERT_EQ (fresh.api.loads.size(), 1u) << c.text;
            EXPECT_EQ (fresh.api.loads[0].name, c.loaded);
            EXPECT_EQ (fresh.api.loads[0].target, &fresh.api.layout.children[0]);
        }
        file.deleteFile();
    }
}

// A file gone since the list was read keeps the list open.
TEST_F (TrackerSelector, AMissingFileLoadsNothing)
{
    const auto file = Write ("gone.txt", "a : Tavrel 3 { input gain : 5 }");
    auto* view = Open();
    // Deleted only after the view was opened, so the row is still listed and the click is what
    // finds the file missing.
    ASSERT_TRUE (file.deleteFile());
    EXPECT_TRUE (view->ClickItem (RowOf (*view, "gone"), 1, 0.5f));
    EXPECT_TRUE (screen.api.loads.empty());
    EXPECT_TRUE (screen.api.set.empty());
}

// Typing searches the catalogue: names holding the text in either case, those beginning with it first, category 3
// adding only names not listed yet. A found tracker loads; any other entry leaves the list open.
TEST_F (TrackerSelector, TypingSearchesTheCatalogue)
{
    screen.api.pluginLists[4] = { { "Reverb", "Reverb", "", "" }, { "Bolmar 3", "Bolmar 3", "", "" } };
    screen.api.pluginLists[1] = { { "Tube Amp", "Tube Amp", "", "" } };
    // "Bolmar 3" is in category 4 as well, here with another value, which shows below which of the
    // two entries is kept.
    screen.api.pluginLists[3] = { { "Bolmar 3", "other", "", "" }, { "abc", "abc", "", "" } };
    screen.api.pluginLists[2] = { { "Delay", "Delay", "", "" } };
    auto* view = Open();
    // The hits are left in the middle column with the first one current; the result is -1 even
    // though there are four.
    EXPECT_EQ (view->FindItem (1, 0, "B"), -1);
    // "Bolmar 3" begins with the letter and moves ahead of "Reverb", which stands before it in
    // category 4. The rest only contain it and follow by category: 4, 1, then 3. "Delay" has no b.
    EXPECT_EQ (Labels (*view), (std::vector<std::string> { "Bolmar 3", "Reverb", "Tube Amp", "abc" }));
    EXPECT_EQ (view->currentItem, 0);
    EXPECT_EQ (view->currentColumn, 1);
    EXPECT_EQ (view->lists[1][0].value, "Bolmar 3");

    // Row 1 is "Reverb", which is no tracker.
    EXPECT_TRUE (view->ClickItem (1, 1, 0.5f));
    EXPECT_TRUE (screen.api.loads.empty());
    EXPECT_FALSE (view->ClickItem (0, 1, 0.5f));
    ASSERT_EQ (screen.api.loads.size(), 1u);
    EXPECT_EQ (screen.api.loads[0].name, "Bolmar 3");

    // A text that matches nothing empties the column; the built-in trackers do not come back.
    view->FindItem (1, 0, "ZZZ");
    EXPECT_TRUE (view->lists[1].empty());
}
