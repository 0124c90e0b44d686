/*
 * Tests the preferences menu, the directories screen, the plug-in browser and the patch
 * repositories, with the services behind them replaced by fields that the tests set and read.
 * Clicks are aimed at what was drawn: Screen looks up the sprite of a texture in the last frame,
 * so a frame must come before a click on it. DirectoriesView works on Screen's folders member,
 * while the menu and the browser use the api of the base. Repositories has no view stack and calls
 * the view's _Draw itself.
 */
#include "tests/settings/SettingsFixture.h"

#include "common/DataFolder.h"
#include "ui/settings/DirectoriesView.h"
#include "ui/settings/FactoriesView.h"
#include "ui/settings/GraphicsSettingsView.h"
#include "ui/settings/PluginBrowserView.h"
#include "ui/settings/PreferencesView.h"
#include "ui/settings/ProductSelectorView.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
    // The settings services with the plug-in scan, the command queue and resource discovery scripted.
    class FolderAPI : public SettingsAPI
    {
    public:
        // True means that a scan is running, and the directories screen then places no Apply
        // button.
        bool GetPluginScanStatus (std::string& text, int32_t& count) override
        {
            text = scanText;
            count = 0;
            return scanning;
        }
        void ScanForPlugins (const std::string& key, bool clean) override { scans.emplace_back (key, clean); }
        bool IsCommandQueueIdle() override { return idle; }
        // Reading the flag also clears it, so a change is reported once.
        bool TakeResourcesChanged() override { return std::exchange (resourcesChanged, false); }
        void DiscoverResources() override { ++discoveries; }

        bool scanning = false;
        std::string scanText;
        bool idle = true;
        bool resourcesChanged = false;
        int discoveries = 0;
        std::vector<std::pair<std::string, bool>> scans;
    };

    struct Screen : SettingsScreen
    {
        // The texture's last sprite of the frame on either layer.
        const Sprite* Placed (const Texture* texture) const
        {
            // A null texture is accepted and counts as not placed, so a test can ask about a part
            // that the view did not make.
            for (const auto& layer : component.layers)
                for (const auto& s : layer)
                    if (texture != nullptr && s.texture == texture)
                        return &s;
            return nullptr;
        }

        MouseState ClickOn (const Texture* texture, bool shift = false) const
        {
            // A texture missing from the last frame fails the test here and gives an empty mouse
            // state, so the null sprite is not read.
            const Sprite* s = Placed (texture);
            EXPECT_NE (s, nullptr);
            MouseState click = s == nullptr ? MouseState {} : ClickAt (s->x + 0.5f * s->w, s->y + 0.5f * s->h);
            click.shiftClick = shift ? 1 : 0;
            return click;
        }

        static std::string LastText (const Texture* texture)
        {
            // A null texture, or one that is no recording, gives the empty text; otherwise the
            // latest of the recorded texts counts.
            const auto* recorded = dynamic_cast<const RecordingTexture*> (texture);
            if (recorded == nullptr)
                return {};
            const auto texts = recorded->Find ("DrawText");
            return texts.empty() ? std::string() : texts.back()->text;
        }

        // The resource rows whose titles the last frame placed.
        std::set<std::string> Rows (const DirectoriesView& view) const
        {
            // Titles and resource rows go by the same index. A row that the mode hides has a title
            // texture but no sprite in the frame.
            std::set<std::string> shown;
            for (size_t i = 0; i < DirectoriesView::resourceRows.size(); ++i)
                if (Placed (view.titles[i]) != nullptr)
                    shown.insert (DirectoriesView::resourceRows[i].key);
            return shown;
        }

        DirectoriesView* OpenDirectories()
        {
            Open (new DirectoriesView (folders, component));
            // This first frame places the sprites that Rows, Placed and ClickOn look for.
            Frame();
            return Top<DirectoriesView>();
        }

        FolderAPI folders;
    };

    // Leaves exactly count description files directly in the folder, as older ones are deleted
    // first. The extra file in the sub-folder must not change the number that the view shows.
    void WriteDescriptions (int count)
    {
        const juce::File plugins = DataFolderFile ("Plugins");
        plugins.deleteRecursively();
        plugins.createDirectory();
        for (int i = 0; i < count; ++i)
            plugins.getChildFile ("VST3_Plugin" + juce::String (i) + ".txt").replaceWithText ("<PLUGIN/>");
        // Descriptions in sub-folders are not the scanner's own.
        plugins.getChildFile ("Group/VST3_Other.txt").create();
    }
}

TEST (PreferencesMenu, RowsButtonsAndClosing)
{
    // The Wexbow product has no tracker row, so its menu has one button less and begins with the
    // audio devices; the data folder is last in both.
    for (const bool wexbow : { false, true })
    {
        SCOPED_TRACE (wexbow);
        Screen screen;
        screen.api.product.productName = wexbow ? "Wexbow" : "Tavrel 3";
        screen.Open (new PreferencesView (screen.api, screen.component));
        auto* menu = screen.Top<PreferencesView>();
        ASSERT_NE (menu, nullptr);
        EXPECT_EQ (menu->ButtonCount(), wexbow ? 5 : 6);
        EXPECT_EQ (menu->ButtonAt (0), wexbow ? PreferencesView::Button::audioDevices : PreferencesView::Button::selectTracker);
        EXPECT_EQ (menu->ButtonAt (menu->ButtonCount() - 1), PreferencesView::Button::dataFolder);

        // The screen is 1000 × 1000: the menu is the middle half, six rows of 83.3 pixels.
        const Sprite first = PreferencesView::ButtonArea (screen.component.screen, 0);
        // A button is set in by one percent of its row on each axis: 5 of 500 pixels in x and
        // 0.833 of 83.3 in y.
        EXPECT_FLOAT_EQ (first.x, 255.0f);
        EXPECT_NEAR (first.y, 250.0f + 0.833f, 0.01f);
        // Between two buttons, inside the menu: nothing happens and the menu stays.
        screen.Frame (SettingsScreen::ClickAt (500.0f, 250.0f + 500.0f / 6.0f));
        EXPECT_EQ (screen.Top<PreferencesView>(), menu);
        // A click outside the menu closes it, while the one in the gap above did not.
        screen.Frame (SettingsScreen::ClickAt (100.0f, 100.0f));
        EXPECT_TRUE (screen.OverlaysClosed());
    }
}

TEST (PreferencesMenu, ButtonsPushTheirScreens)
{
    Screen screen;
    const auto press = [&screen] (int32_t row) {
        // A click replaces or covers the menu with the chosen screen, so each press opens a menu
        // of its own.
        screen.Open (new PreferencesView (screen.api, screen.component));
        const Sprite button = PreferencesView::ButtonArea (screen.component.screen, row);
        screen.Frame (SettingsScreen::ClickAt (button.x + 0.5f * button.w, button.y + 0.5f * button.h));
    };
    press (0);
    EXPECT_NE (screen.Top<ProductSelectorView>(), nullptr);
    press (2);
    EXPECT_NE (screen.Top<DirectoriesView>(), nullptr);
    press (4);
    EXPECT_NE (screen.Top<GraphicsSettingsView>(), nullptr);
}

TEST (DirectoriesScreen, ModeReelRowsAndDescription)
{
    struct Case
    {
        // The first three fields are what the view is given; mode, rows and pluginBlock are what
        // it should show for them.
        const char* onlyCore;
        const char* experimental;
        bool wexbowEdition;
        int32_t mode;
        std::set<std::string> rows;
        bool pluginBlock;
    };
    const std::set<std::string> all { "datafolder", "patches", "samplebanks", "neuralampmodels", "cabinets", "reverbs",
                                      "backingtracks", "tunings" };
    // Mode 0 leaves two rows and no plug-in count. Mode 1 lacks the sample banks, mode 2 shows all
    // eight rows, and the Wexbow edition drops the tunings from them.
    const Case cases[] = {
        { "enabled", "", false, 0, { "datafolder", "patches" }, false },
        { "", "", false, 1, { "datafolder", "patches", "neuralampmodels", "cabinets", "reverbs", "backingtracks", "tunings" }, true },
        { "", "enabled", false, 2, all, true },
        // The experimental setting wins over the core-only one.
        { "enabled", "enabled", false, 2, all, true },
        { "", "enabled", true, 2, { "datafolder", "patches", "neuralampmodels", "cabinets", "reverbs", "backingtracks" }, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::string (c.onlyCore) + "/" + c.experimental + (c.wexbowEdition ? " Wexbow" : ""));
        Screen screen;
        // The settings go into folders, the object that the directories view is given, before the
        // view is opened.
        screen.folders.settings["only core modules"] = c.onlyCore;
        screen.folders.settings["show experimental"] = c.experimental;
        screen.folders.product.productName = c.wexbowEdition ? "Wexbow" : "Tavrel 3";
        auto* view = screen.OpenDirectories();
        ASSERT_NE (view, nullptr);
        EXPECT_EQ (view->modeSelector.Current(), c.mode);
        EXPECT_EQ (screen.Rows (*view), c.rows);
        EXPECT_EQ (screen.Placed (view->pluginCount) != nullptr, c.pluginBlock);
    }

    Screen screen;
    auto* view = screen.OpenDirectories();
    // A mode is kept in two settings, and a choice writes both: item 0 enables the core-only one
    // and clears the other, and item 2 does the reverse. Leaving the old one enabled would mix two
    // modes.
    view->modeSelector.DoAction (0);
    EXPECT_EQ (screen.folders.settings["only core modules"], "enabled");
    EXPECT_EQ (screen.folders.settings["show experimental"], "");
    EXPECT_EQ (view->modeSelector.ItemText (0), "Minimal");
    EXPECT_EQ (view->modeSelector.ItemText (3), "?");
    view->modeSelector.DoAction (2);
    EXPECT_EQ (screen.folders.settings["only core modules"], "");
    EXPECT_EQ (screen.folders.settings["show experimental"], "enabled");
    // Hiding is stored as the word disabled, not as an empty setting.
    view->wexbowSelector.DoAction (0);
    EXPECT_EQ (screen.folders.settings["show wexbow"], "disabled");
    EXPECT_EQ (view->wexbowSelector.Current(), 0);
}

TEST (DirectoriesScreen, FolderClicksScansAndApply)
{
    Screen screen;
    auto* view = screen.OpenDirectories();
    ASSERT_NE (view, nullptr);

    // The data folder is chosen only with Shift; the others with a plain click.
    screen.Frame (screen.ClickOn (view->titles[0]));
    EXPECT_TRUE (screen.folders.commands.empty());
    screen.Frame (screen.ClickOn (view->titles[0], true));
    screen.Frame (screen.ClickOn (view->titles[1]));
    // Two commands from three clicks: the plain click on the data folder posted none, and the
    // others come in the order of the clicks.
    EXPECT_EQ (screen.folders.commands, (std::vector<std::pair<int, std::string>> {
                                            { InterfaceCommandKind::selectFolder, "datafolder" },
                                            { InterfaceCommandKind::selectFolder, "patches" } }));

    // While a scan runs there is no Apply; afterwards it starts resource discovery and closes the screen.
    screen.folders.scanning = true;
    screen.folders.scanText = "Scanning Reverb.vst3";
    screen.Frame();
    EXPECT_EQ (screen.Placed (view->applyButton), nullptr);
    screen.folders.scanning = false;
    // This frame brings the Apply button back. Without it the next line would find no sprite to
    // click.
    screen.Frame();
    screen.Frame (screen.ClickOn (view->applyButton));
    EXPECT_EQ (screen.folders.discoveries, 1);
    EXPECT_TRUE (screen.OverlaysClosed());
}

// The help button and the Wexbow download show only with an address to open; without one there is no "?" and the
// status only says that the plug-in is not installed, neither lit under the pointer nor opening anything.
TEST (DirectoriesScreen, HelpAndDownloadLeadWhereTheirAddressesAreSet)
{
    for (const bool addresses : { true, false })
    {
        SCOPED_TRACE (addresses);
        Screen screen;
        screen.folders.settings["show experimental"] = "enabled";
        if (addresses)
        {
            screen.folders.settings["modules help address"] = "https://help.example";
            screen.folders.settings["downloads address"] = "https://downloads.example";
        }
        auto* view = screen.OpenDirectories();
        ASSERT_NE (view, nullptr);
        // Without an address the button is not made at all, so the pointer is null and must not be
        // drawn or clicked.
        EXPECT_EQ (view->helpButton != nullptr, addresses);
        ASSERT_NE (screen.Placed (view->wexbowStatus), nullptr);
        if (! addresses)
            EXPECT_EQ (Screen::LastText (view->wexbowStatus), "Wexbow plugin not installed");
        EXPECT_EQ (view->wexbowDownload, addresses);

        screen.Frame (screen.ClickOn (view->wexbowStatus));
        // The meter is how the status shows that it is lit; with the pointer on it, it reads 1 if
        // there is an address to open and 0 if not.
        EXPECT_EQ (screen.Placed (view->wexbowStatus)->meter, addresses ? 1.0f : 0.0f);
        if (addresses)
            screen.Frame (screen.ClickOn (view->helpButton));
        // The download comes first because the status was clicked before the help button.
        const std::vector<std::string> opened { "https://downloads.example", "https://help.example" };
        EXPECT_EQ (screen.folders.opened, addresses ? opened : std::vector<std::string> {});
    }
}

TEST (DirectoriesScreen, PluginCountIsRedoneInTheFirstIdleFrame)
{
    // The number shown is one below the number of files, and not below zero: 5 files show as 4, 1
    // as 0, and none as 0.
    for (const auto& [files, shown] : { std::pair { 0, 0 }, std::pair { 1, 0 }, std::pair { 5, 4 } })
    {
        WriteDescriptions (files);
        Screen screen;
        auto* view = screen.OpenDirectories();
        EXPECT_EQ (Screen::LastText (view->pluginCount), "Found " + std::to_string (shown) + " VST3 plug-ins") << files;
    }

    Screen screen;
    WriteDescriptions (5);
    auto* view = screen.OpenDirectories();
    // The files change while the view is open. The busy frame keeps the old 4, and the idle frame
    // after it counts again: 3 files, shown as 2.
    WriteDescriptions (3);
    screen.folders.idle = false;
    screen.Frame();
    EXPECT_EQ (Screen::LastText (view->pluginCount), "Found 4 VST3 plug-ins");
    screen.folders.idle = true;
    screen.Frame();
    EXPECT_EQ (Screen::LastText (view->pluginCount), "Found 2 VST3 plug-ins");
    // The folder is removed so that later tests do not find these descriptions.
    DataFolderFile ("Plugins").deleteRecursively();
}

TEST (PluginBrowser, GroupsEntriesOnceAndShowsDetails)
{
    Screen screen;
    {
        // With no plug-ins the first column still holds its four headings. A heading has no
        // details, so a click on one leaves the other two columns empty.
        PluginBrowserView empty (screen.api, screen.component);
        ASSERT_EQ (empty.GetItemCount (0), 4);
        for (int32_t row = 0; row < 4; ++row)
        {
            empty.ClickItem (row, 0, 0.5f);
            EXPECT_EQ (empty.GetItemCount (1), 0);
            EXPECT_EQ (empty.GetItemCount (2), 0);
        }
        EXPECT_EQ (empty.rows[1].title, "MIDI MACHINES:");
    }

    // Gain stands among the note modules and the audio effects: listed once, where it came first, with the audio
    // effect's description.
    screen.api.pluginLists[3] = { { "Gain", "gain", "", "", "note gain" }, { "Legato", "legato", "", "", "ties notes" } };
    // The browser groups the lists when it is built, so all three are filled before that. Lists 6,
    // 3 and 2 end up under trackers, MIDI machines and audio effects.
    screen.api.pluginLists[2] = { { "Delay", "delay", "", "", "echoes" }, { "Gain", "gain", "", "", "audio gain" } };
    screen.api.pluginLists[6] = { { "Tavrel 3", "tavrel3", "", "", "guitar" } };
    PluginBrowserView browser (screen.api, screen.component);
    std::vector<std::string> titles;
    for (const auto& row : browser.rows)
        titles.push_back (row.title);
    // A heading stays even with nothing under it, as SYNTHS does, and AUDIO FX keeps Delay alone
    // since Gain is already listed.
    EXPECT_EQ (titles, (std::vector<std::string> { "TRACKERS:", "Tavrel 3", "MIDI MACHINES:", "Gain", "Legato", "SYNTHS:",
                                                   "AUDIO FX:", "Delay" }));
    EXPECT_EQ (browser.rows[3].entry->description, "audio gain");

    // Row 3 is Gain. Choosing it fills the second column with seven details.
    browser.ClickItem (3, 0, 0.5f);
    EXPECT_EQ (browser.GetItemCount (1), 7);
    RecordingTexture cell;
    browser.DrawItem (&cell, 4, 1, 0);
    EXPECT_EQ (Screen::LastText (&cell), "ASPECT 3:1");
    // A row of the second column and the number of entries that a click on it puts into the third.
    struct Case
    {
        int32_t detail;
        int32_t aspects;
    };
    for (const Case c : { Case { 4, 11 }, Case { 3, 2 }, Case { 0, 0 } })
    {
        browser.ClickItem (c.detail, 1, 0.5f);
        EXPECT_EQ (browser.GetItemCount (2), c.aspects) << c.detail;
    }
    // Row 5 is the SYNTHS heading, so the click takes the details of Gain away again.
    browser.ClickItem (5, 0, 0.5f);
    EXPECT_EQ (browser.GetItemCount (1), 0);
}

namespace
{
    class RepositoriesAPI : public SettingsAPI
    {
    public:
        std::vector<RepositoryInfo> ReadRepositories() override { return listed; }
        // Nothing is fetched. The test plays the download's part: it fills in error or info and
        // then sets finished, which the view sees in its next frame.
        std::shared_ptr<RepositoryDownload> StartRepositoryDownload (const std::string& address) override
        {
            auto download = std::make_shared<RepositoryDownload>();
            // The address is changed on purpose, so a test can tell whether the row took over the
            // form that came back.
            download->address = "https://" + address;
            started.push_back (download);
            return download;
        }
        std::vector<std::shared_ptr<RepositoryDownload>> GetRepositoryDownloads() override { return running; }

        std::vector<RepositoryInfo> listed;
        // The first list holds downloads already under way when a view is built; the second
        // collects those that the view started itself.
        std::vector<std::shared_ptr<RepositoryDownload>> running, started;
    };

    // A screen of 1000 × 1000 at 100 dots per inch whose text entry is scripted.
    class TypingComponent : public RenderComponent
    {
    public:
        // The frame is begun here so that a view built right after has a screen size and a
        // resolution to work with.
        TypingComponent() : RenderComponent (nullptr) { BeginFrame (1000, 1000, 1, true, 100.0f, 60.0f); }
        Style& GetStyle() override { return style; }
        void ShowKeyboard (const std::string& text) override { keyboards.push_back (text); }
        // Hands out one scripted message per call, oldest first; false means that none is waiting,
        // and text is then left alone.
        bool PopTextMessage (std::string& text) override
        {
            if (typed.empty())
                return false;
            text = typed.front();
            typed.erase (typed.begin());
            return true;
        }
        Style style;
        std::vector<std::string> keyboards, typed;
    };

    struct Repositories
    {
        explicit Repositories (std::vector<RepositoryInfo> listed)
        {
            // The list must be in place first, because the view makes its rows from it while it is
            // built.
            api.listed = std::move (listed);
            view = std::make_unique<FactoriesView> (api, component);
        }

        // One frame; a click lands at the fraction x of row k's width (row k as shown from the top).
        bool Frame (int32_t clickRow = -1, float x = 0.0f)
        {
            component.BeginFrame (1000, 1000, 1, true, 100.0f, 60.0f);
            // The layer is emptied by hand, so that after the draw it holds the sprites of this
            // frame alone.
            component.layers[1].clear();
            MouseState mouse;
            if (clickRow >= 0)
            {
                const Sprite list = List();
                // The list area is shared evenly by the rows in view. Row 3 is thus clicked 3.45
                // row heights below the top of the list, a little above the row's middle.
                const auto visible = (float) view->scroll.rows;
                mouse = SettingsScreen::ClickAt (list.x + x * list.w, list.y + ((float) clickRow + 0.45f) * list.h / visible);
            }
            component.currentLayer = 1;
            // The view's own answer: true to stay open and false to be closed.
            return view->_Draw (component.screen, mouse, KeyState {}, component);
        }

        // u is one centimetre of the 1000-pixel screen: 39 pixels.
        Sprite List() const
        {
            // With u at 0.039 the list starts at y 93.6 and is 789.4 high. These figures repeat
            // the view's layout, so a change there has to be made here too or the clicks miss
            // their rows.
            const float u = 39.0f / 1000.0f;
            return { 10.0f, 2.4f * u * 1000.0f, 980.0f, (1.0f - 5.4f * u) * 1000.0f };
        }

        std::string Label (size_t row) const { return FactoriesView::ButtonLabel (view->rows[row]); }

        RepositoriesAPI api;
        TypingComponent component;
        std::unique_ptr<FactoriesView> view;
    };
}

TEST (PatchRepositories, RowsTypingAndDownloads)
{
    RepositoryInfo blues { "Blues", "", "https://a.example/blues", "", "" };
    RepositoryInfo jazz { "Jazz", "", "https://a.example/jazz", "", "" };
    RepositoryInfo rock { "Rock", "", "https://a.example/rock", "", "" };
    Repositories screen ({ blues, jazz, rock });
    ASSERT_TRUE (screen.Frame());
    // The three listed repositories and one empty row, which invites the user to type an address.
    ASSERT_EQ (screen.view->rows.size(), 4u);
    const auto* invitationRow = dynamic_cast<const RecordingTexture*> (screen.view->rows[3].texture);
    ASSERT_NE (invitationRow, nullptr);
    EXPECT_EQ (Screen::LastText (invitationRow), "Add repository, type location");
    EXPECT_EQ (invitationRow->Find ("DrawText").size(), 1u) << "no button on the empty row";

    // Typing into the empty row: blanks trimmed, the newline ends the editing, and no row is added.
    ASSERT_TRUE (screen.Frame (3, 0.5f));
    EXPECT_EQ (screen.view->editIndex, 3);
    // The keyboard opens with the address the row has so far, which is empty here.
    EXPECT_EQ (screen.component.keyboards, std::vector<std::string> { "" });
    screen.component.typed = { " x \n" };
    ASSERT_TRUE (screen.Frame());
    EXPECT_EQ (screen.view->rows[3].repository.address, "x");
    EXPECT_EQ (screen.view->editIndex, -1);
    EXPECT_EQ (screen.view->rows.size(), 4u);

    // Its download starts from the button; the row takes the interface's form of the address, and a row follows.
    ASSERT_TRUE (screen.Frame (3, 0.75f));
    ASSERT_EQ (screen.api.started.size(), 1u);
    EXPECT_EQ (screen.view->rows[3].repository.address, "https://x");
    // At 0.75 of the width the click hits the row's button; at 0.5 it hits the address.
    EXPECT_EQ (screen.Label (3), "Downloading");
    ASSERT_TRUE (screen.Frame());
    // The last row is in use now, so a new empty one has been added under it. Typing the address
    // was not enough for that.
    EXPECT_EQ (screen.view->rows.size(), 5u);

    // A failed download offers a retry and tells why; a good one installs and locks the address.
    screen.api.started[0]->error = "Not Found (404)";
    // Finished is set last, since the view takes error and info as final once it is true.
    screen.api.started[0]->finished.store (true);
    ASSERT_TRUE (screen.Frame());
    EXPECT_EQ (screen.Label (3), "Retry");
    EXPECT_EQ (Screen::LastText (screen.view->status), "Not Found (404)");
    ASSERT_TRUE (screen.Frame (3, 0.75f));
    // A retry starts a second download and does not reuse the failed one, so its result goes into
    // started[1].
    ASSERT_EQ (screen.api.started.size(), 2u);
    screen.api.started[1]->info = { "Funk", "", "https://x", "", "" };
    screen.api.started[1]->finished.store (true);
    ASSERT_TRUE (screen.Frame());
    EXPECT_EQ (screen.Label (3), "Refresh");
    EXPECT_EQ (Screen::LastText (screen.view->status), "Installed Funk");
    ASSERT_TRUE (screen.Frame (3, 0.5f));
    // The row is installed, so a click on its address no longer opens it for editing, as it did
    // before.
    EXPECT_EQ (screen.view->editIndex, -1);
    // Left of 0.3 on a row without a web page nothing happens.
    ASSERT_TRUE (screen.Frame (0, 0.1f));
    EXPECT_EQ (screen.view->editIndex, -1);
    EXPECT_EQ (screen.api.started.size(), 2u);
}

TEST (PatchRepositories, RunningDownloadsAttachAndDoneCloses)
{
    RepositoryInfo blues { "Blues", "", "https://a.example/blues", "", "" };
    Repositories screen ({ blues });
    auto attached = std::make_shared<RepositoryDownload>();
    attached->address = "https://a.example/blues";
    auto other = std::make_shared<RepositoryDownload>();
    other->address = "https://b.example/new";
    screen.api.running = { attached, other };
    // The view takes up running downloads when it is built, so the one made by the constructor is
    // replaced now that there are some.
    screen.view = std::make_unique<FactoriesView> (screen.api, screen.component);
    ASSERT_EQ (screen.view->rows.size(), 3u);
    // A download goes to the row with the same address. One without such a row gets a new one,
    // placed before the empty row, which makes three rows from one listed repository.
    EXPECT_EQ (screen.view->rows[0].download, attached);
    EXPECT_EQ (screen.view->rows[1].repository.address, "https://b.example/new");
    EXPECT_EQ (screen.view->rows[1].download, other);
    EXPECT_TRUE (screen.view->rows[2].repository.address.empty());

    ASSERT_TRUE (screen.Frame());
    const Sprite* done = nullptr;
    for (const auto& s : screen.component.layers[1])
        if (s.texture == screen.view->doneButton)
            done = &s;
    ASSERT_NE (done, nullptr);
    screen.component.layers[1].clear();
    EXPECT_FALSE (screen.view->_Draw (screen.component.screen, SettingsScreen::ClickAt (done->x + done->w / 2, done->y + done->h / 2),
                                      KeyState {}, screen.component));
}
