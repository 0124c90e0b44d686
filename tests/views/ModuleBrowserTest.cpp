/*
 * Drives a HeaderPluginSelectorView through its three columns: categories at the left, modules,
 * groups or files in the middle, and the contents of a group or folder at the right. Each test
 * fills a fake API, builds the view on it, clicks, focuses or types, and compares the rows and the
 * recorded loads. A click returns true while the browser stays open and false when it is to close.
 * Rows carry a label to show and a value that decides what is loaded, so both are checked.
 */
#include "common/DataFolder.h"
#include "tests/support/TempFolder.h"
#include "tests/views/BrowserScreen.h"
#include "ui/views/PluginSelectorView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
    using Load = BrowserAPI::Load;

    std::vector<std::string> Labels (const std::vector<BrowserEntry>& rows)
    {
        std::vector<std::string> labels;
        for (const auto& row : rows)
            labels.push_back (row.label);
        return labels;
    }

    std::vector<std::string> Values (const std::vector<BrowserEntry>& rows)
    {
        std::vector<std::string> values;
        for (const auto& row : rows)
            values.push_back (row.value);
        return values;
    }

    // The first row with that label, or -1. Where a test appends a category that is already there,
    // the earlier row is the one found.
    int RowOf (const std::vector<BrowserEntry>& rows, const std::string& label)
    {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].label == label)
                return (int) i;
        return -1;
    }

    CatalogueItem Item (const std::string& name, const std::string& category = "Built-in")
    {
        return { name, name, "QUORVANE", category };
    }

    // A small catalogue: note modules in list 3, trackers in list 6, instruments with groups in list 1.
    void FillCatalogue (BrowserAPI& api)
    {
        // The order matters: category listings are expected in the order of this list.
        for (const char* name : { "MIDI Output", "Gain", "Recorder", "Poly Tuner", "Whammy", "Retuning",
                                  "String Retuning", "Looper", "Latency Measure", "Quillet", "Halvek Expressor",
                                  "Tape Delay", "Reverb" })
            api.lists[3].push_back (Item (name));
        // "Tape Delay" is in list 3 as well, so the search test can show that a name found twice
        // is listed once.
        api.lists[4] = { Item ("Tape Delay"), { "Crush", "Crush MOD", "QUORVANE", "Mod" } };
        api.lists[2] = { Item ("Delay"), Item ("Chorus", "Acme/Mod") };
        api.lists[6] = { Item ("Tavrel 3"), Item ("Bolmar 3") };
        // The part of the category before the slash names the group: "Acme/Pads" files Strings
        // under Acme. Piano keeps the default category, which has no slash, and shows as a row of
        // its own beside the groups.
        api.lists[1] = { Item ("Pad Synth", "QUORVANE/Synth"), Item ("Strings", "Acme/Pads"),
                         Item ("Retuning", "Acme/Pads"), Item ("Organ", "Beta/Keys"), Item ("Piano") };
    }

    struct Browser
    {
        // The catalogue comes first so that setUp can change it, and the view last because it
        // fills its category column from the API while it is being built.
        explicit Browser (int slot = 2, std::function<void (BrowserAPI&)> setUp = {})
        {
            FillCatalogue (screen.api);
            if (setUp)
                setUp (screen.api);
            view = std::make_unique<HeaderPluginSelectorView> (screen.api, screen.component, 1, slot);
        }

        // A reference into the view itself, so a test can also put rows there and click them
        // without going through a category.
        std::vector<BrowserEntry>& Column (int c) { return view->columnEntries[c]; }

        // Activates the row of that label; the browser must hold it.
        bool Click (int column, const std::string& label)
        {
            const int row = RowOf (Column (column), label);
            EXPECT_GE (row, 0) << label;
            return view->ClickItem (row, column);
        }

        // Declared before the view, which is built on its API and component; members are destroyed
        // in reverse order, so the view goes first.
        Screen screen;
        std::unique_ptr<HeaderPluginSelectorView> view;
    };
}

TEST (ModuleBrowser, TheCategoryColumnFollowsTheSettingsTheProductAndTheInstrument)
{
    const std::vector<std::string> all { "Remove module", "", "Essentials", "Hexaphonic", "Instruments", "MIDI FX",
                                         "Sampler", "Pitch", "Sequencers", "Note Filters", "Audio FX", "Neural Amps",
                                         "Cabinet IR", "Reverb IR", "Backing Tracks", "Tunings", "Tools", "Lua Scripts" };
    // Builds an expected column by leaving names out of the full one, which also keeps the order
    // under test.
    const auto without = [&all] (std::initializer_list<const char*> gone)
    {
        std::vector<std::string> rows;
        for (const auto& row : all)
            if (std::none_of (gone.begin(), gone.end(), [&row] (const char* g) { return row == g; }))
                rows.push_back (row);
        return rows;
    };
    struct Case
    {
        const char* onlyCore;
        const char* experimental;
        const char* product;
        int instrument;
        std::vector<std::string> categories;
        // -1 stands for no row chosen at the start.
        int currentRow;
        std::vector<std::string> essentials;
    };
    const std::vector<std::string> coreEssentials { "MIDI Output", "Gain", "Poly Tuner" };
    // With core modules alone the browser opens on Essentials, row 2, with its modules already
    // listed and Recorder left out. When the experimental setting is enabled too, it wins: the
    // third case shows the full column and chooses nothing.
    const std::vector<Case> cases {
        { "", "", "Tavrel 3", 10, without ({ "Hexaphonic", "Sampler", "Sequencers" }), -1, {} },
        { "enabled", "", "Tavrel 3", 10, { "Remove module", "", "Essentials", "Pitch" }, 2, coreEssentials },
        { "enabled", "enabled", "Tavrel 3", 17, all, -1, {} },
        { "", "", "Wexbow", 10,
          without ({ "Essentials", "Hexaphonic", "Instruments", "MIDI FX", "Sampler", "Pitch", "Sequencers", "Tunings" }),
          -1, {} },
    };
    for (const auto& c : cases)
    {
        // The lambda may hold the case by reference because it runs inside the constructor of
        // Browser.
        Browser b (2, [&c] (BrowserAPI& api)
        {
            api.settings["only core modules"] = c.onlyCore;
            api.settings["show experimental"] = c.experimental;
            api.product.productName = c.product;
            api.instrument = c.instrument;
        });
        SCOPED_TRACE (std::string (c.onlyCore) + "/" + c.experimental + "/" + c.product);
        EXPECT_EQ (Labels (b.Column (0)), c.categories);
        EXPECT_EQ (b.view->currentItem, c.currentRow);
        EXPECT_EQ (Labels (b.Column (1)), c.essentials);
        EXPECT_EQ (b.view->showExperimental, std::string (c.experimental) == "enabled");
        for (const auto& row : b.Column (0))
            EXPECT_EQ (row.textStyle, 1);
    }
}

// With every category shown, the column fits the screen's 20 rows: its first and last rows are drawn inside them,
// not below the bottom. A category of plug-ins the scan found none of says so.
TEST (ModuleBrowser, EveryCategoryRowIsOnTheScreenAndAnEmptyCategorySaysSo)
{
    Browser b (2, [] (BrowserAPI& api)
    {
        api.settings["show experimental"] = "enabled";
        api.instrument = 17;
    });
    // The limit of 20 further down rests on this, so the test stops here if the screen holds
    // another number of rows.
    ASSERT_EQ (b.view->rows, 20);
    const int count = (int) b.Column (0).size();
    ASSERT_GE (count, 18);
    b.screen.Draw (*b.view);
    // The position is known once the view has been drawn. With 18 categories the column may start
    // no lower than row 2, since 2 + 18 = 20.
    const float top = b.view->columns[0].drawnPosition;
    EXPECT_GE (top, 0.0f);
    EXPECT_LE (top + (float) count, 20.0f) << "the last category starts below the bottom row";

    // FillCatalogue leaves this list empty as well; clearing it here states what the message below
    // depends on.
    b.screen.api.lists[0].clear();
    EXPECT_TRUE (b.Click (0, "MIDI FX"));
    EXPECT_EQ (Labels (b.Column (1)), (std::vector<std::string> { "No MIDI FX plug-ins were found by the plug-in scan" }));
}

TEST (ModuleBrowser, CategoriesListTheirModulesInCatalogueOrder)
{
    struct Case
    {
        const char* category;
        const char* product;
        int instrument;
        std::vector<std::string> modules;
    };
    // The same category can differ by product and instrument: "String Retuning" needs instrument
    // 17, and Wexbow keeps just "Poly Tuner" of the tools. Trackers ends with an empty row.
    const std::vector<Case> cases {
        { "Essentials", "Tavrel 3", 10, { "MIDI Output", "Gain", "Recorder", "Poly Tuner" } },
        { "Pitch", "Tavrel 3", 10, { "Whammy", "Retuning" } },
        { "Pitch", "Tavrel 3", 17, { "Whammy", "Retuning", "String Retuning" } },
        { "Tools", "Tavrel 3", 10, { "Poly Tuner", "Latency Measure", "Quillet" } },
        { "Tools", "Wexbow", 10, { "Poly Tuner" } },
        { "Trackers", "Tavrel 3", 10, { "Tavrel 3", "Bolmar 3", "" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.category) + " " + c.product + " " + std::to_string (c.instrument));
        Browser b (2, [&c] (BrowserAPI& api)
        {
            api.product.productName = c.product;
            api.instrument = c.instrument;
        });
        // Trackers is not among the categories the view shows by itself, so its row is added by
        // hand. For the others the view's own row comes first and is the one clicked.
        b.Column (0).push_back ({ c.category, "", 1, 1 });
        EXPECT_TRUE (b.Click (0, c.category));
        EXPECT_EQ (Labels (b.Column (1)), c.modules);
        // The view remembers which catalogue list the rows came from: 6 for trackers, 3 for the
        // note modules.
        EXPECT_EQ (b.view->currentList, std::string (c.category) == "Trackers" ? 6 : 3);
    }
}

TEST (ModuleBrowser, ActivatingARowLoadsClosesOrKeepsTheBrowserOpen)
{
    struct Case
    {
        int slot;
        std::function<void (Browser&)> pick;
        std::vector<Load> loads;
        std::vector<std::string> shown;
    };
    // Each case gives the slot, the action, the loads expected and the messages expected. A load
    // with an empty text empties the place, which "Remove module" and a click past the last row
    // both do: row 99 of an empty column gives { 1, 3, 6, "" }. The blank separator row closes the
    // browser without a load.
    const std::vector<Case> cases {
        { 2, [] (Browser& b) { b.Click (0, "Essentials"); EXPECT_FALSE (b.Click (1, "MIDI Output")); },
          { { 1, 2, 6, "MIDI Output" } }, {} },
        { 1, [] (Browser& b) { b.Column (1) = { { "Halvek Expressor", "Halvek Expressor", 1, 0 } }; b.Click (1, "Halvek Expressor"); },
          { { 1, 1, 6, "Halvek Expressor" } }, {} },
        { 2, [] (Browser& b) { b.Column (1) = { { "Halvek Expressor", "Halvek Expressor", 1, 0 } }; EXPECT_FALSE (b.Click (1, "Halvek Expressor")); },
          {}, { "Halvek Expressor can only be loaded in the first slot of a chain" } },
        { 3, [] (Browser& b) { EXPECT_FALSE (b.Click (0, "Remove module")); }, { { 1, 3, 6, "" } }, {} },
        { 3, [] (Browser& b) { EXPECT_FALSE (b.Click (0, "")); }, {}, {} },
        { 3, [] (Browser& b) { EXPECT_FALSE (b.view->ClickItem (99, 1)); }, { { 1, 3, 6, "" } }, {} },
        // A tracker goes into the rack's first chain whatever place the browser was opened for.
        { 4, [] (Browser& b) { b.Column (1) = { { "Bolmar 3", "Bolmar 3", 1, 0 } }; b.Click (1, "Bolmar 3"); },
          { { 0, -1, 6, "Bolmar 3" } }, {} },
        { 2, [] (Browser& b) { b.Column (1) = { { "No Nam folder has been set", "SetupFolders", 1, 1 } }; EXPECT_FALSE (b.Click (1, "No Nam folder has been set")); },
          {}, {} },
        { 2, [] (Browser& b) { b.Column (1) = { { "!!SCAN FOR LOOPS:", "SCAN", 1, 1 } }; EXPECT_FALSE (b.Click (1, "!!SCAN FOR LOOPS:")); },
          {}, {} },
        { 2, [] (Browser& b) { b.Column (1) = { { "[ Browse ]", "Browse Cabinet", 1, 1 } }; EXPECT_FALSE (b.Click (1, "[ Browse ]")); },
          { { 1, 2, 6, "Cabinet:" } }, {} },
        // The Wexbow heading of the right column names nothing.
        { 2, [] (Browser& b) { b.Column (0).push_back ({ "Wexbow", "", 1, 1 }); b.Click (0, "Wexbow");
                               // Of list 4, Crush alone appears below the heading and the blank
                               // row; Tape Delay is left out.
                               EXPECT_EQ (Labels (b.Column (1)), (std::vector<std::string> { "Wexbow", "", "Crush" }));
                               EXPECT_FALSE (b.Click (2, "Mod FX")); },
          {}, {} },
        { 2, [] (Browser& b) { EXPECT_TRUE (b.Click (0, "Audio FX")); EXPECT_TRUE (b.Click (1, "Acme")); }, {}, {} },
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE ("case " + std::to_string (i));
        // A new browser for each case starts with empty records, so the comparisons below cover
        // this action alone.
        Browser b (cases[i].slot);
        cases[i].pick (b);
        EXPECT_EQ (b.screen.api.loads, cases[i].loads);
        EXPECT_EQ (b.screen.api.shown, cases[i].shown);
    }
}

TEST (ModuleBrowser, GroupedListingsLeadWithTheirGroupsAndExpandThemIntoTheRightColumn)
{
    Browser b;
    EXPECT_TRUE (b.Click (0, "Instruments"));
    // The built-in group leads, set off by a blank row, then come the other groups, and Piano,
    // which has no group, is last.
    EXPECT_EQ (Labels (b.Column (1)), (std::vector<std::string> { "QUORVANE", "", "Acme", "Beta", "Piano" }));
    // Style 1 marks a row that opens something and style 0 a module that can be loaded.
    EXPECT_EQ (b.Column (1)[2].textStyle, 1);
    EXPECT_EQ (b.Column (1)[4].textStyle, 0);

    // Focusing a group row opens it; experimental modules stay hidden.
    EXPECT_TRUE (b.view->FocusItem (2, 1));
    // Retuning is filed under Acme too, but is left out here because the experimental setting is
    // not enabled.
    EXPECT_EQ (Labels (b.Column (2)), (std::vector<std::string> { "Strings" }));
    EXPECT_FALSE (b.Click (2, "Strings"));
    EXPECT_EQ (b.screen.api.loads.back(), (Load { 1, 2, 6, "Strings" }));

    // Always listed: the built-in group, empty here when nothing is filed under it.
    b.screen.api.lists[1].erase (b.screen.api.lists[1].begin());
    EXPECT_TRUE (b.Click (0, "Instruments"));
    EXPECT_EQ (b.Column (1)[0].label, "QUORVANE");
    EXPECT_TRUE (b.Click (1, "QUORVANE"));
    EXPECT_TRUE (b.Column (2).empty());

    // Focus on a category fills column 1; on "Remove module" it clears both columns and loads nothing.
    EXPECT_TRUE (b.view->FocusItem (RowOf (b.Column (0), "Pitch"), 0));
    EXPECT_FALSE (b.Column (1).empty());
    // Row 0 is "Remove module". A click on it would empty the place, so moving the focus across it
    // must not do the same.
    b.view->FocusItem (0, 0);
    EXPECT_TRUE (b.Column (1).empty());
    // The one load is still Strings, from the click above.
    EXPECT_EQ (b.screen.api.loads.size(), 1u);
    // Focus on "[ Browse ]" posts the file request while the browser stays open.
    b.Click (0, "Lua Scripts");
    b.view->FocusItem (0, 1);
    EXPECT_EQ (b.screen.api.loads.back(), (Load { 1, 2, 6, "Lua:" }));
}

TEST (ModuleBrowser, ResourcesShowAsAFolderTreeFromTheFolderThatHoldsThemAll)
{
    TempFolder folder ("quorvane-resources");
    const auto root = folder.GetFolder().getFullPathName().toStdString();
    for (const char* sub : { "Amps", "Cabs/Small", "Cabs/Large" })
        folder.GetChild (sub).createDirectory();
    Browser b (2, [&root] (BrowserAPI& api)
    {
        // The two names that begin with a dot are hidden files and must not show, neither in the
        // common folder nor in Amps.
        api.resources["Nam"] = { root + "/a.nam", root + "/Amps/b.nam", root + "/.c.nam", root + "/Amps/.d.nam" };
        // No cabinet lies directly in the common folder.
        api.resources["Cabinet"] = { root + "/Cabs/Small/s.wav", root + "/Cabs/Large/l.wav" };
        // The file is named like the module "Reverb" in list 3, so a lookup by label would load
        // the wrong thing.
        api.resources["Reverb"] = { root + "/Reverb.wav" };
    });

    EXPECT_TRUE (b.Click (0, "Neural Amps"));
    EXPECT_EQ (Labels (b.Column (1)), (std::vector<std::string> { "a", "Amps" }));
    // A file's value is its kind and full path, ready to load; a folder's value is the bare path,
    // which a click opens in the right column.
    EXPECT_EQ (Values (b.Column (1)), (std::vector<std::string> { "Nam:" + root + "/a.nam", root + "/Amps" }));
    EXPECT_TRUE (b.Click (1, "Amps"));
    EXPECT_EQ (Values (b.Column (2)), (std::vector<std::string> { "Nam:" + root + "/Amps/b.nam" }));
    EXPECT_FALSE (b.Click (2, "b"));
    EXPECT_EQ (b.screen.api.loads.back(), (Load { 1, 2, 6, "Nam:" + root + "/Amps/b.nam" }));

    EXPECT_TRUE (b.Click (0, "Cabinet IR"));
    // The folder that holds both files is Cabs, so its two subfolders show at once and Cabs itself
    // does not. They are sorted, although Small was given first.
    EXPECT_EQ (Labels (b.Column (1)), (std::vector<std::string> { "Large", "Small" }));

    // The file's value decides, not its label that names a module.
    EXPECT_TRUE (b.Click (0, "Reverb IR"));
    EXPECT_FALSE (b.Click (1, "Reverb"));
    EXPECT_EQ (b.screen.api.loads.back(), (Load { 1, 2, 6, "Reverb:" + root + "/Reverb.wav" }));

    EXPECT_TRUE (b.Click (0, "Tunings"));
    // Without any tuning file the column holds one row that leads to the folder settings instead
    // of staying blank.
    EXPECT_EQ (b.Column (1), (std::vector<BrowserEntry> { { "No Tuning folder has been set", "SetupFolders", 1, 1 } }));
}

TEST (ModuleBrowser, SampleBanksOpenTheirGroupsAndSamplerLibrariesLeaveOutKits)
{
    TempFolder library ("quorvane-sampler-library");
    // Alto and Grand Piano are to remain. "Rock Drums" and "808 KIT" drop out by their names, as
    // does the folder "Studio KIT" created below, and ".hidden" is no bank to list.
    for (const char* name : { "Rock Drums.exs", "808 KIT.exs", "Grand Piano.exs", ".hidden", "Alto.exs" })
        library.GetChild (name).replaceWithText ("x");
    library.GetChild ("Studio KIT").createDirectory();

    Browser b (2, [] (BrowserAPI& api)
    {
        api.resources["Sampler"] = { "/S/Piano.sfz", "/S/Broken.sfz" };
        // The fake answers for ".exs" from this flag, so the library's files count as importable
        // here.
        api.importsExs = true;
    });
    std::vector<std::string> read;
    // Replaces the reading of real bank files and records which paths are asked for. It fills the
    // groups even when it reports failure for Broken, so the check at the end shows that the
    // result decides and not the list.
    b.view->readBankGroups = [&read] (const std::string& file, std::vector<std::string>& groups)
    {
        read.push_back (file);
        groups = { "Soft", "Hard" };
        return file != "/S/Broken.sfz";
    };
    b.view->samplerLibraries = { library.GetFolder() };

    // The default settings hide this category, so its row is added by hand.
    b.Column (0).push_back ({ "Sampler", "", 1, 1 });
    EXPECT_TRUE (b.Click (0, "Sampler"));
    // Banks from the resources and files from the library share one sorted column. The resources
    // lose their suffix, while the library files keep it.
    EXPECT_EQ (Labels (b.Column (1)), (std::vector<std::string> { "Alto.exs", "Broken", "Grand Piano.exs", "Piano" }));
    EXPECT_EQ (b.Column (1)[2].value, library.GetChild ("Grand Piano.exs").getFullPathName().toStdString());

    // The folder view's prefixed bank opens its groups; the group row loads the bank with the group.
    EXPECT_TRUE (b.Click (1, "Piano"));
    // The reader gets the plain path, without the "Sampler:" that stands before the value of the
    // row.
    EXPECT_EQ (read.back(), "/S/Piano.sfz");
    EXPECT_EQ (Values (b.Column (2)), (std::vector<std::string> { "Sampler:/S/Piano.sfz/Soft", "Sampler:/S/Piano.sfz/Hard" }));
    EXPECT_FALSE (b.Click (2, "Hard"));
    EXPECT_EQ (b.screen.api.loads.back(), (Load { 1, 2, 6, "Sampler:/S/Piano.sfz/Hard" }));

    // An unreadable bank leaves the right column empty and the browser open.
    EXPECT_TRUE (b.Click (1, "Broken"));
    EXPECT_TRUE (b.Column (2).empty());
    EXPECT_EQ (b.screen.api.loads.size(), 1u);
}

TEST (ModuleBrowser, LoopFoldersAreTheTopMostFoldersOfTheListedLoops)
{
    TempFolder folder ("quorvane-loops");
    const auto list = folder.GetChild ("loops.txt");
    // The lines end in CR LF, CR alone and LF alone, and each must count. Slow and Slow/Deep lie
    // inside /L/Funk and add nothing, and /l/funk is the same folder in other letters, so /L/Funk
    // and /M are left.
    list.replaceWithText ("/L/Funk/a.wav\r\n/L/Funk/Slow/b.wav\r/M/c.wav\n/l/funk/d.wav\n/L/Funk/Slow/Deep/e.wav");
    EXPECT_EQ (PluginSelectorView::ReadLoopFolders (list), (std::vector<std::string> { "/L/Funk", "/M" }));
    EXPECT_TRUE (PluginSelectorView::ReadLoopFolders (folder.GetChild ("missing.txt")).empty());

    // The data folder's list, sorted behind the heading and the separator.
    const juce::File plugins (ResolveDataFolder ("Plugins"));
    const auto loops = plugins.getChildFile ("loops.txt");
    Browser b;
    b.Column (0).push_back ({ "Loops", "", 1, 1 });
    EXPECT_TRUE (b.Click (0, "Loops"));
    // Expects no list in the data folder yet, so the heading and the separator stand alone.
    EXPECT_EQ (Labels (b.Column (1)), (std::vector<std::string> { "!!SCAN FOR LOOPS:", "!-" }));
    ASSERT_TRUE (loops.replaceWithText ("/Z/Zed/a.wav\n/A/Beats/b.wav\n"));
    EXPECT_TRUE (b.Click (0, "Loops"));
    // Sorted by the folder's own name: Beats comes before Zed although the file lists Zed first.
    EXPECT_EQ (Labels (b.Column (1)), (std::vector<std::string> { "!!SCAN FOR LOOPS:", "!-", "Beats", "Zed" }));
    // Takes the list away again, so that another run finds the empty state the first listing
    // expects.
    loops.deleteFile();
}

TEST (ModuleBrowser, TypingFindsModulesAndFilesAndReturnPastTheEndEmptiesThePlace)
{
    Browser b (2, [] (BrowserAPI& api)
    {
        api.resources["Nam"] = { "/N/Delay Lama.nam" };
        api.resources["Sampler"] = { "/S/Delay Bank.sfz" };
    });
    Screen& screen = b.screen;
    EXPECT_TRUE (screen.Draw (*b.view, {}, Typed ("del")));
    // Prefix matches first; "Tape Delay" of lists 4 and 3 once; the sample bank only with experimental modules.
    EXPECT_EQ (Labels (b.Column (1)), (std::vector<std::string> { "Delay", "Delay Lama.nam", "Tape Delay" }));
    EXPECT_EQ (b.Column (1)[1].value, "Nam:/N/Delay Lama.nam");
    // Typing moves the focus to the first match, so Return can load it without an arrow key.
    EXPECT_EQ (b.view->currentColumn, 1);
    EXPECT_EQ (b.view->currentItem, 0);

    // Three backspaces take "del" back before the new word. Looper matches "loop" but is
    // experimental, so nothing is listed.
    EXPECT_TRUE (screen.Draw (*b.view, {}, Typed ("\b\b\bloop")));
    EXPECT_TRUE (b.Column (1).empty());
    // The chosen row now lies past the end of an empty column, and Return acts on it as a click
    // there would: the place is emptied and the browser closes.
    EXPECT_FALSE (screen.Draw (*b.view, {}, Key (juce::KeyPress::returnKey)));
    EXPECT_EQ (b.screen.api.loads, (std::vector<Load> { { 1, 2, 6, "" } }));

    Browser experimental (2, [] (BrowserAPI& api) { api.settings["show experimental"] = "enabled"; });
    // Capital letters find "Looper" as well, and the enabled setting lets it show.
    experimental.view->FindItem (0, 0, "LOOP");
    EXPECT_EQ (Labels (experimental.Column (1)), (std::vector<std::string> { "Looper" }));
}

TEST (ModuleBrowser, RowsDropTheirSortMarksAndOnlyLongLabelsGetABackground)
{
    Browser b;
    // The leading exclamation marks put these rows at the top when sorted; they are not meant to
    // be seen.
    b.Column (1) = { { "!!SCAN FOR LOOPS:", "SCAN", 1, 1 }, { "!-", "", 1, 1 }, { "Gain", "Gain", 1, 0 } };
    struct Case
    {
        int row;
        const char* shown;
        int style;
        bool filled;
    };
    // Row 1 shrinks to the single character "-" and gets no rectangle, while "Gain" does. Row 7 is
    // past the three rows and still draws one empty text in style 1.
    for (const auto& c : { Case { 0, "SCAN FOR LOOPS:", 1, true }, Case { 1, "-", 1, false }, Case { 2, "Gain", 0, true },
                           Case { 7, "", 1, false } })
    {
        RecordingTexture texture;
        b.view->DrawItem (&texture, c.row, 1, 0);
        const auto text = texture.Find ("DrawTextLeft");
        ASSERT_EQ (text.size(), 1u);
        EXPECT_EQ (text[0]->text, c.shown);
        // The float literals are deliberate: 0.05f widened to double is not equal to 0.05, and the
        // comparison is exact.
        EXPECT_EQ (text[0]->numbers, (std::vector<double> { 1, double (c.style), 0.05f, 0, 0.9f, 1 }));
        EXPECT_EQ (texture.Find ("DrawRectangle").size(), c.filled ? 1u : 0u) << c.row;
    }
}
