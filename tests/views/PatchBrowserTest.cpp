/*
 * Drives the file browser, the patch selector, the patch stepper and the rack through fakes,
 * checking their state directly and sending them mouse and key input one drawn frame at a time. A
 * view's Draw answers true to stay open and false to close, and a browser takes that answer for a
 * clicked row from ChooseFile. Picks leave the views as commands recorded in screen.api, so the
 * tests compare that list instead of loading anything. Files are real but temporary, and HOME is
 * redirected wherever a test could reach the trash or the import folder. Several tests run as a
 * sequence on one view, so later steps depend on the state that earlier ones left.
 */
#include "state/ResourceLocation.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/views/BrowserScreen.h"
#include "tests/support/TempFolder.h"
#include "ui/rack/Rack.h"
#include "ui/views/FileSelectorView.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/MoveToTrashWarningView.h"
#include "ui/views/PatchSelectorView.h"
#include "ui/views/SaveWarningView.h"
#include "ui/views/PatchStepperView.h"
#include "ui/views/RenderComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace juce
{
    // Stands in namespace juce because GoogleTest finds PrintTo by argument-dependent lookup, in
    // the namespace of the printed type. A failed comparison then reads like [A.patch, F].
    void PrintTo (const StringArray& strings, std::ostream* out)
    {
        *out << "[" << strings.joinIntoString (", ") << "]";
    }
}

namespace
{
    // A HOME of its own, so the trash and the older program's folder are the test's.
    class Home
    {
    public:
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not survive a change to the environment. The last argument, 1, makes setenv
        // replace a HOME that is already set.
        Home()
        {
            if (const char* old = std::getenv ("HOME"))
                previous = old;
            setenv ("HOME", folder.GetFolder().getFullPathName().toRawUTF8(), 1);
        }
        // The body runs before the members are destroyed, so HOME no longer points at the
        // temporary folder by the time that folder goes away.
        ~Home()
        {
            if (previous.empty())
                unsetenv ("HOME");
            else
                setenv ("HOME", previous.c_str(), 1);
        }

        // The place of trashed files below HOME in the freedesktop layout, when no other data
        // folder is configured. It is worked out from the temporary folder, not read back from the
        // environment.
        juce::File Trash() const { return folder.GetChild (".local/share/Trash/files"); }

        TempFolder folder { "quorvane-browser-home" };
        // Stays empty when HOME was not set, which tells the destructor to unset it again.
        std::string previous;
    };

    // The smallest concrete browser: it records every path handed to ChooseFile and stays open for
    // folders only. A click on a file therefore makes Draw return false, which is how the click
    // test tells the two apart.
    class Paths final : public FileSelectorView
    {
    public:
        using FileSelectorView::FileSelectorView;
        bool ChooseFile (const juce::String& path) override
        {
            chosen.add (path);
            return IsFolder (path);
        }
        juce::StringArray chosen;
    };

    // Only joins strings and touches no disk, so tests can list paths that do not exist.
    juce::StringArray Under (const juce::String& root, std::initializer_list<const char*> names)
    {
        juce::StringArray paths;
        for (const char* name : names)
            paths.add (root + "/" + name);
        return paths;
    }

    // Reduces paths to their last part, so that expectations need not repeat the temporary root.
    // The unchecked factory is used because the ordinary File constructor expects an absolute
    // path.
    juce::StringArray Names (const juce::StringArray& paths)
    {
        juce::StringArray names;
        for (const auto& path : paths)
            names.add (juce::File::createFileWithoutCheckingPath (path).getFileName());
        return names;
    }

    // Creates the files for real, along with the folders they need: "Jazz/Swing.patch" also makes
    // Jazz. The one-letter content is enough, since these tests look only at names and existence.
    void Make (const juce::File& root, std::initializer_list<const char*> files)
    {
        for (const char* name : files)
        {
            const auto file = root.getChildFile (name);
            file.getParentDirectory().createDirectory();
            file.replaceWithText ("x");
        }
    }
}

TEST (FileSelectorView, BuildsItsColumnsAroundTheCurrentPath)
{
    // One call of SetLocation and the state it must leave. The names in columns are relative to /r
    // even when the expected root is another folder.
    struct Case
    {
        const char* current;
        // Decides what happens to a current path outside the root: with false the root stays /r,
        // with true it moves to the folder that holds the path.
        bool follow;
        const char* root;
        std::vector<const char*> columns[3];
        // Column and row of the cursor. For the folder /r/F that is column 0, row 1, although
        // column 1 already shows what F contains.
        int column;
        int row;
    };
    const Case cases[] = {
        // Four levels below the root: the root moves down two, the patch stands in column 1.
        { "/r/F/G/H/p.patch", false, "/r/F/G", { { "F/G/H", "F/G/y.patch" }, { "F/G/H/p.patch" }, {} }, 1, 0 },
        { "/r/F/x.patch", false, "/r", { { "A.patch", "F" }, { "F/G", "F/x.patch" }, {} }, 1, 1 },
        { "/r/F/G/y.patch", false, "/r", { { "A.patch", "F" }, { "F/G", "F/x.patch" }, { "F/G/H", "F/G/y.patch" } }, 2, 1 },
        { "/r/F", false, "/r", { { "A.patch", "F" }, { "F/G", "F/x.patch" }, {} }, 0, 1 },
        // A name that is no full path selects the root: column 0 alone, its first row current.
        { "My Patch", false, "/r", { { "A.patch", "F" }, {}, {} }, 0, 0 },
        { "/elsewhere/z.patch", false, "/r", { { "A.patch", "F" }, {}, {} }, 0, 0 },
        { "/elsewhere/z.patch", true, "/elsewhere", { { "../elsewhere/z.patch" }, {}, {} }, 0, 0 },
        // Paths compare ignoring case; the cursor row needs the exact text.
        { "/R/f/X.PATCH", false, "/r", { { "A.patch", "F" }, { "F/G", "F/x.patch" }, {} }, 1, 0 },
    };
    // The columns keep the order of this list, so it is written sorted. /elsewhere/z.patch lies
    // outside /r and must show up only when the root follows it.
    auto all = Under ("/r", { "A.patch", "F", "F/G", "F/G/H", "F/G/H/p.patch", "F/G/y.patch", "F/x.patch" });
    all.add ("/elsewhere/z.patch");
    for (const auto& c : cases)
    {
        Screen screen;
        Paths view (screen.api, screen.component);
        view.SetLocation (all, "/r", c.current, c.follow);
        EXPECT_EQ (view.root, juce::String (c.root)) << c.current;
        for (int k = 0; k < 3; ++k)
        {
            // getChildFile resolves "..", so "../elsewhere/z.patch" becomes /elsewhere/z.patch,
            // which lets one table describe both roots.
            juce::StringArray expected;
            for (const char* name : c.columns[k])
                expected.add (juce::File ("/r").getChildFile (name).getFullPathName());
            EXPECT_EQ (view.columnPaths[k], expected) << c.current << " column " << k;
        }
        EXPECT_EQ (view.currentColumn, c.column) << c.current;
        EXPECT_EQ (view.currentItem, c.row) << c.current;
    }
}

// Jazz and F exist as folders and are drawn grey with a slash added. The other names stay white,
// even those with no file behind them, and lose a .patch extension.
TEST (FileSelectorView, DrawsFoldersGreyAndShortLabelsWithoutTheBlackRow)
{
    TempFolder folder;
    const auto root = folder.GetFolder().getFullPathName();
    folder.GetChild ("F").createDirectory();
    folder.GetChild ("Jazz").createDirectory();
    Make (folder.GetFolder(), { "Rock.patch" });

    Screen screen;
    Paths view (screen.api, screen.component);
    view.SetLocation (Under (root, { "F", "Jazz", "Rock.patch", "_.patch", "NEW PATCH.patch", "TAVREL 2 IMPORT" }),
                      root, "", false);
    // The expected drawing of one row. Neither "F/" nor "_" gets a rectangle behind it, while the
    // longer labels do.
    struct Row
    {
        const char* label;
        bool blackRow;
        uint32_t colour;
    };
    const Row rows[] = { { "F/", false, 0xff999999u },        { "Jazz/", true, 0xff999999u },
                         { "Rock", true, 0xffffffffu },       { "_", false, 0xffffffffu },
                         { "NEW PATCH", true, 0xffffffffu },  { "TAVREL 2 IMPORT", true, 0xffffffffu } };
    for (int i = 0; i < 6; ++i)
    {
        RecordingTexture texture;
        view.DrawItem (&texture, i, 0, 0);
        const auto text = texture.Find ("DrawTextLeft");
        ASSERT_EQ (text.size(), 1u) << i;
        EXPECT_EQ (text[0]->text, rows[i].label);
        // The f suffixes matter: the recorded numbers are compared exactly as doubles, and 0.05f
        // widened to double is not equal to 0.05.
        EXPECT_EQ (text[0]->numbers, (std::vector<double> { 1, 1, 0.05f, 0, 0.9f, 1 }));
        EXPECT_EQ (texture.Find ("DrawRectangle").size(), rows[i].blackRow ? 1u : 0u) << rows[i].label;
        // Only the last colour set counts, because a row with a rectangle may set another colour
        // before the one for its text. A double holds any 32-bit colour exactly, so the cast back
        // loses nothing.
        const auto colours = texture.Find ("SetColour");
        ASSERT_FALSE (colours.empty());
        EXPECT_EQ (static_cast<uint32_t> (colours.back()->numbers[0]), rows[i].colour) << rows[i].label;
    }
    // Row 6 is one past the last of the six rows, and drawing it must leave the texture untouched.
    RecordingTexture past;
    view.DrawItem (&past, 6, 0, 0);
    EXPECT_TRUE (past.IsEmpty());
}

TEST (FileSelectorView, TypeAheadWrapsToTheTopAndMatchesTheStartOfTheFileName)
{
    Screen screen;
    Paths view (screen.api, screen.component);
    const auto all = Under ("/r", { "NEW PATCH.patch", "INTRODUCTION.patch", "TAVREL MINI.patch", "_.patch", "Blues",
                                    "mini.patch" });
    view.SetLocation (all, "/r", "/r/mini.patch", false);
    ASSERT_EQ (view.currentItem, 5);

    // The cursor stands on row 5, the last one, so the search for "IN" has to wrap to the top to
    // reach INTRODUCTION at row 1. The selection moves along with the cursor.
    screen.Draw (view, {}, Typed ("IN"));
    EXPECT_EQ (view.currentItem, 1);
    EXPECT_EQ (view.selection, "/r/INTRODUCTION.patch");

    struct Case
    {
        int column;
        int start;
        const char* text;
        int found;
    };
    // "MINI" finds row 5, mini.patch: case is ignored, and TAVREL MINI at row 2 has the text only
    // in the middle. An empty text matches the start row itself, and "NEW" from row 3 wraps to row
    // 0. The answer is -1 for no match, for the empty column 1 and for column 3, which does not
    // exist.
    const Case cases[] = { { 0, 0, "MINI", 5 }, { 0, 2, "", 2 },   { 0, 3, "NEW", 0 },
                           { 0, 0, "ZZ", -1 },  { 1, 0, "", -1 },  { 3, 0, "", -1 } };
    for (const auto& c : cases)
        EXPECT_EQ (view.FindItem (c.column, c.start, c.text), c.found) << c.text << " from " << c.start;
}

TEST (FileSelectorView, AClickOnAFolderOpensItAndAClickOnAFileIsTheSubclasses)
{
    TempFolder folder;
    const auto root = folder.GetFolder().getFullPathName();
    Make (folder.GetFolder(), { "Jazz/Swing.patch", "Jazz/Bebop.patch", "Rock.patch" });

    Screen screen;
    Paths view (screen.api, screen.component);
    view.SetLocation (Under (root, { "Jazz", "Jazz/Bebop.patch", "Jazz/Swing.patch", "Rock.patch" }), root, "", false);
    ASSERT_TRUE (screen.Draw (view));
    // The click reaches ChooseFile with the folder's path, the answer true keeps the view open,
    // and column 1 fills with the two patches in Jazz.
    EXPECT_TRUE (screen.Draw (view, Screen::Click (Screen::At (view, 0, 0))));
    EXPECT_EQ (Names (view.columnPaths[1]), juce::StringArray ("Bebop.patch", "Swing.patch"));

    ASSERT_TRUE (screen.Draw (view));
    // Column 1, row 1 is Swing.patch. ChooseFile answers false for a file, and Draw passes that on
    // as the wish to close.
    EXPECT_FALSE (screen.Draw (view, Screen::Click (Screen::At (view, 1, 1))));
    EXPECT_EQ (view.chosen, juce::StringArray (root + "/Jazz", root + "/Jazz/Swing.patch"));
}

TEST (FileSelectorView, AStillPressOverTwoSecondsAsksBeforeAFileGoesToTheTrash)
{
    Home home;
    TempFolder folder;
    const auto root = folder.GetFolder().getFullPathName();
    Make (folder.GetFolder(), { "Jazz/Swing.patch", "Rock.patch", "Soul.patch" });
    const auto rock = folder.GetChild ("Rock.patch");

    Screen screen;
    Paths view (screen.api, screen.component);
    view.SetLocation (Under (root, { "Jazz", "Jazz/Swing.patch", "Rock.patch", "Soul.patch" }), root, "", false);
    ASSERT_TRUE (screen.Draw (view));
    const auto onRock = Screen::At (view, 0, 1);
    // Draws one frame for each number from first to last with the button held at one spot. At 60
    // frames a second 114 frames are 1.9 s and 126 are 2.1 s, just under and just over the limit.
    const auto hold = [&] (const MouseState& at, int from, int to)
    {
        for (int frame = from; frame <= to; ++frame)
            screen.Draw (view, Screen::Held (at, frame));
    };

    // 1.9 s asks nothing; moving to another row starts over.
    hold (onRock, 1, 114);
    EXPECT_EQ (view.trashQuestion, nullptr);
    hold (Screen::At (view, 0, 2), 1, 60);
    // These 100 frames come on top of the earlier 114 on the same row. Were the time added up
    // across the move to row 2, the question would already be open.
    hold (onRock, 1, 100);
    EXPECT_EQ (view.trashQuestion, nullptr);
    // A folder is never offered.
    hold (Screen::At (view, 0, 0), 1, 130);
    EXPECT_EQ (view.trashQuestion, nullptr);

    hold (onRock, 1, 126);
    ASSERT_NE (view.trashQuestion, nullptr);
    EXPECT_EQ (view.trashQuestion->path, rock.getFullPathName());
    // Opening the question must not touch the file; only the answer may move it.
    EXPECT_TRUE (rock.existsAsFile());

    // The release of that press is a click, which must not answer, even over the trash button.
    ASSERT_TRUE (screen.Draw (view, Screen::Held (onRock, 127)));
    // The button's place is read from what was drawn, so the question needs a frame on screen
    // before this lookup can find it.
    const Sprite* button = screen.QuadOf (view.trashQuestion->trashButton);
    ASSERT_NE (button, nullptr);
    MouseState onButton;
    onButton.x = static_cast<int> (button->x + button->w / 2);
    onButton.y = static_cast<int> (button->y + button->h / 2);
    // Kept to show that the same question is still open after the release, not a new one put in
    // its place.
    auto question = view.trashQuestion.get();
    EXPECT_TRUE (screen.Draw (view, Screen::Held (onButton, 128)));
    EXPECT_TRUE (screen.Draw (view, Screen::Click (onButton)));
    EXPECT_EQ (view.trashQuestion.get(), question);
    EXPECT_TRUE (rock.existsAsFile());

    // Escape takes back the question and keeps the browser.
    EXPECT_TRUE (screen.Draw (view, {}, Key (27)));
    EXPECT_EQ (view.trashQuestion, nullptr);
    EXPECT_TRUE (rock.existsAsFile());

    // The question is opened afresh, and this time a frame without a button comes before the
    // click. The click is then a press of its own and counts as an answer.
    hold (onRock, 1, 126);
    ASSERT_NE (view.trashQuestion, nullptr);
    ASSERT_TRUE (screen.Draw (view));
    EXPECT_TRUE (screen.Draw (view, Screen::Click (onButton)));
    EXPECT_EQ (view.trashQuestion, nullptr);
    EXPECT_FALSE (rock.exists());
    EXPECT_TRUE (home.Trash().getChildFile ("Rock.patch").existsAsFile());
    // The view drops the path from its full list as well as from the visible column, so the
    // trashed file cannot return when the columns are rebuilt.
    EXPECT_FALSE (view.allPaths.contains (rock.getFullPathName()));
    EXPECT_EQ (Names (view.columnPaths[0]), juce::StringArray ("Jazz", "Soul.patch"));
}

TEST (FileSelectorView, KeepLeavesTheFileAndPathsOutsideTheRootAreNeverOffered)
{
    // Keeps the real trash out of reach should a file be moved after all.
    Home home;
    TempFolder folder;
    TempFolder outside;
    const auto root = folder.GetFolder().getFullPathName();
    Make (folder.GetFolder(), { "Rock.patch" });
    Make (outside.GetFolder(), { "Other.patch" });
    const auto other = outside.GetChild ("Other.patch").getFullPathName();

    Screen screen;
    // The third argument adds paths that stand above the root's own. Other.patch therefore takes
    // row 0 and Rock.patch row 1, although SetLocation is given Rock.patch alone.
    Paths view (screen.api, screen.component, juce::StringArray (other));
    view.SetLocation (Under (root, { "Rock.patch" }), root, "", false);
    ASSERT_TRUE (screen.Draw (view));
    for (int frame = 1; frame <= 130; ++frame)
        screen.Draw (view, Screen::Held (Screen::At (view, 0, 0), frame));
    // The same 130 frames that raise the question for Rock.patch below raise none here: the file
    // exists but lies outside the root.
    EXPECT_EQ (view.trashQuestion, nullptr);

    for (int frame = 1; frame <= 130; ++frame)
        screen.Draw (view, Screen::Held (Screen::At (view, 0, 1), frame));
    ASSERT_NE (view.trashQuestion, nullptr);
    screen.Draw (view);
    const Sprite* keep = screen.QuadOf (view.trashQuestion->keepButton);
    ASSERT_NE (keep, nullptr);
    MouseState onKeep;
    onKeep.x = static_cast<int> (keep->x + 1);
    onKeep.y = static_cast<int> (keep->y + 1);
    EXPECT_TRUE (screen.Draw (view, Screen::Click (onKeep)));
    EXPECT_EQ (view.trashQuestion, nullptr);
    EXPECT_TRUE (folder.GetChild ("Rock.patch").existsAsFile());
    // Both rows remain, Other.patch and Rock.patch, so keeping the file also leaves the list as it
    // was.
    EXPECT_EQ (view.columnPaths[0].size(), 2);
}

namespace
{
    // Gives each test a fresh HOME, a patches folder with two patches and one unrelated file, and
    // a screen whose api points at that folder.
    struct PatchFolder : ::testing::Test
    {
        PatchFolder()
        {
            screen.api.patches = root.toStdString();
            Make (folder.GetFolder(), { "Rock.patch", "Jazz/Swing.patch", "notes.txt" });
        }

        // The order of the members matters: root is computed from folder, so folder has to come
        // first. Home is built first and destroyed last, so HOME stays redirected for the whole
        // life of the others.
        Home home;
        TempFolder folder;
        const juce::String root = folder.GetFolder().getFullPathName();
        Screen screen;
    };
}

TEST_F (PatchFolder, TheBrowserPutsTheFactoryPatchesAndTheInstrumentsMiniFirst)
{
    // The names column 0 must show for a product and an instrument number. notes.txt never
    // appears, and Swing.patch is missing because it sits a level deeper, in Jazz.
    struct Case
    {
        const char* product;
        int32_t instrument;
        juce::StringArray names;
    };
    // The mini depends on product and instrument together: 10 brings TAVREL MINI for Tavrel 3 Hex
    // but nothing for Brennock. A number without a mini, such as 99, simply leaves that row out.
    // The import entry and the separator above it appear for Tavrel 3 and Tavrel only.
    const Case cases[] = {
        { "Tavrel 3", 17, { "NEW PATCH.patch", "INTRODUCTION.patch", "TAVREL MINI.patch", "STRING SEPARATION.patch",
                            "_.patch", "Jazz", "Rock.patch", "_.patch", "TAVREL 2 IMPORT" } },
        { "Tavrel 3", 50, { "NEW PATCH.patch", "INTRODUCTION.patch", "FLOSK MINI.patch", "_.patch", "Jazz", "Rock.patch",
                            "_.patch", "TAVREL 2 IMPORT" } },
        { "Tavrel 3 Hex", 10, { "NEW PATCH.patch", "INTRODUCTION.patch", "TAVREL MINI.patch", "_.patch", "Jazz",
                                "Rock.patch" } },
        { "Bolmar", 20, { "NEW PATCH.patch", "INTRODUCTION.patch", "BOLMAR MINI.patch", "_.patch", "Jazz", "Rock.patch" } },
        { "MIDI Guitar", 30, { "NEW PATCH.patch", "INTRODUCTION.patch", "RUSKEL MINI.patch", "_.patch", "Jazz",
                               "Rock.patch" } },
        { "Brennock", 10, { "NEW PATCH.patch", "INTRODUCTION.patch", "_.patch", "Jazz", "Rock.patch" } },
        { "Tavrel", 99, { "NEW PATCH.patch", "INTRODUCTION.patch", "_.patch", "Jazz", "Rock.patch", "_.patch",
                          "TAVREL 2 IMPORT" } },
    };
    for (const auto& c : cases)
    {
        // Product and instrument are set before the view is built, since its constructor fills the
        // columns.
        screen.api.product.productName = c.product;
        screen.api.instrument = c.instrument;
        PatchSelectorView view (screen.api, screen.component);
        EXPECT_EQ (view.root, root);
        EXPECT_EQ (Names (view.columnPaths[0]), c.names) << c.product << " " << c.instrument;
        // Factory entries are given full paths below the root although no such files exist there,
        // so the columns can treat them like any other patch. ChooseFile later recognises them by
        // path.
        EXPECT_EQ (view.columnPaths[0][0], root + "/NEW PATCH.patch");
    }

    // The current patch is found in its folder; a factory patch's name selects the root.
    screen.api.current.name = (root + "/Jazz/Swing.patch").toStdString();
    PatchSelectorView inFolder (screen.api, screen.component);
    EXPECT_EQ (inFolder.currentColumn, 1);
    EXPECT_EQ (inFolder.currentItem, 0);
    screen.api.current.name = "INTRODUCTION";
    PatchSelectorView factory (screen.api, screen.component);
    EXPECT_EQ (factory.currentColumn, 0);
    EXPECT_EQ (factory.currentItem, 0);
    EXPECT_TRUE (factory.columnPaths[1].isEmpty());

    // Without a patches folder only the factory entries remain.
    screen.api.patches.clear();
    screen.api.product.productName = "Tavrel 3";
    screen.api.instrument = 10;
    PatchSelectorView none (screen.api, screen.component);
    EXPECT_EQ (none.columnPaths[0], juce::StringArray ("NEW PATCH.patch", "INTRODUCTION.patch", "TAVREL MINI.patch",
                                                       "_.patch", "_.patch", "TAVREL 2 IMPORT"));
}

TEST_F (PatchFolder, ChoosingPostsTheClearOrTheLoadAndAFolderStaysOpen)
{
    PatchSelectorView view (screen.api, screen.component);
    // A path, the answer ChooseFile must give and the command it must post: 2 for the clear, 3 for
    // the load. A kind of -1 means that no command may be posted, and those picks keep the browser
    // open.
    struct Case
    {
        juce::String path;
        bool keepsOpen;
        int kind;
        std::string text;
    };
    const auto full = [&] (const char* name) { return root + "/" + name; };
    // A factory patch such as INTRODUCTION is posted by its bare name, a patch on disk by its full
    // path. The extension is matched ignoring case, and .opatch counts as a patch too. The file
    // need not exist: /old/Tune.OPatch is still posted.
    const Case cases[] = {
        { full ("NEW PATCH.patch"), false, 2, "" },
        { full ("TAVREL MINI.patch"), false, 3, "TAVREL MINI" },
        { full ("BOLMAR MINI.patch"), false, 3, "BOLMAR MINI" },
        { full ("RUSKEL MINI.patch"), false, 3, "RUSKEL MINI" },
        { full ("INTRODUCTION.patch"), false, 3, "INTRODUCTION" },
        { full ("STRING SEPARATION.patch"), false, 3, "STRING SEPARATION" },
        { full ("FLOSK MINI.patch"), false, 3, full ("FLOSK MINI.patch").toStdString() },
        { full ("_.patch"), false, 3, full ("_.patch").toStdString() },
        { full ("Jazz/Swing.PATCH"), false, 3, full ("Jazz/Swing.PATCH").toStdString() },
        { "/old/Tune.OPatch", false, 3, "/old/Tune.OPatch" },
        { full ("Jazz"), true, -1, "" },
        { full ("notes.txt"), true, -1, "" },
        { "", true, -1, "" },
    };
    for (const auto& c : cases)
    {
        // Emptied for each case, so that the comparison sees the commands of this pick alone.
        screen.api.commands.clear();
        EXPECT_EQ (view.ChooseFile (c.path), c.keepsOpen) << c.path;
        if (c.kind < 0)
            EXPECT_TRUE (screen.api.commands.empty()) << c.path;
        else
            EXPECT_EQ (screen.api.commands, (std::vector<std::pair<int, std::string>> { { c.kind, c.text } })) << c.path;
    }
}

// Over a rack changed since it was loaded or saved, a pick posts nothing yet: the question comes first, and its second
// button posts what the pick would have.
TEST_F (PatchFolder, APickOverAChangedRackAsksFirstAndTheAnswerGoesAhead)
{
    PatchSelectorView view (screen.api, screen.component);
    screen.api.rackChanged = true;
    struct Case
    {
        juce::String path;
        SaveWarningView::Before before;
        int kind;
        std::string text;
    };
    for (const auto& c : { Case { root + "/NEW PATCH.patch", SaveWarningView::Before::clearing, 2, "" },
                           Case { root + "/INTRODUCTION.patch", SaveWarningView::Before::loading, 3, "INTRODUCTION" },
                           Case { root + "/Jazz/Swing.patch", SaveWarningView::Before::loading, 3,
                                  (root + "/Jazz/Swing.patch").toStdString() } })
    {
        SCOPED_TRACE (c.path);
        screen.api.commands.clear();
        // False although nothing was posted: the browser closes and the question takes over.
        EXPECT_FALSE (view.ChooseFile (c.path));
        EXPECT_TRUE (screen.api.commands.empty());
        ASSERT_EQ (screen.component.opening.size(), 1u);
        // Takes ownership of the waiting view. The list is cleared right after, so the component
        // keeps no pointer to a view that is deleted at the end of the round, and the next round
        // again finds exactly one.
        std::unique_ptr<View> opened (screen.component.opening.back());
        screen.component.opening.clear();
        auto* question = dynamic_cast<SaveWarningView*> (opened.get());
        ASSERT_NE (question, nullptr);
        EXPECT_EQ (question->before, c.before);
        MouseState onTheSecondButton;
        // One pixel inside the button's corner, at half the width of 3000 and 0.55 of the height
        // of 2000: the point 1501, 1101.
        onTheSecondButton.x = (int) (0.5f * 3000) + 1;
        onTheSecondButton.y = (int) (0.55f * 2000) + 1;
        EXPECT_FALSE (screen.Draw (*question, Screen::Click (onTheSecondButton)));
        // rackChanged is still true here, so the answer has to post the command directly and not
        // ask a second time.
        EXPECT_EQ (screen.api.commands, (std::vector<std::pair<int, std::string>> { { c.kind, c.text } }));
    }
}

TEST_F (PatchFolder, TheImportEntryListsTheOlderProgramsPatchesWhenItsFolderExists)
{
    screen.api.product.productName = "Tavrel 3";
    PatchSelectorView view (screen.api, screen.component);
    const auto before = view.columnPaths[0];
    ASSERT_EQ (Names (before)[before.size() - 1], "TAVREL 2 IMPORT");
    ASSERT_TRUE (screen.Draw (view));
    const auto onImport = Screen::At (view, 0, before.size() - 1);
    // The import folder does not exist yet in the temporary HOME, so the click changes neither
    // root nor columns, posts nothing and leaves the browser open.
    EXPECT_TRUE (screen.Draw (view, Screen::Click (onImport)));
    EXPECT_EQ (view.columnPaths[0], before);
    EXPECT_EQ (view.root, root);
    EXPECT_TRUE (screen.api.commands.empty());

    const auto imports = PatchSelectorView::ImportFolder();
    // Checked before any file is written, so a path outside the temporary HOME shows up as a
    // failure.
    EXPECT_TRUE (imports.isAChildOf (home.folder.GetFolder()));
    Make (imports, { "Old.opatch", "Sub/Deeper.OPATCH", "readme.txt" });
    EXPECT_TRUE (view.ChooseFile (root + "/TAVREL 2 IMPORT"));
    EXPECT_EQ (view.root, imports.getFullPathName());
    auto all = Names (view.allPaths);
    // Sorted because a directory scan promises no order. The scan goes into subfolders, accepts
    // .OPATCH in capitals and passes over readme.txt.
    all.sort (true);
    EXPECT_EQ (all, juce::StringArray ("Deeper.OPATCH", "Old.opatch"));
    EXPECT_EQ (Names (view.columnPaths[0]), juce::StringArray ("Old.opatch"));
}

TEST_F (PatchFolder, TheStepperHighlightsThePatchTheStepPointsAt)
{
    Make (folder.GetFolder(), { "A.patch", "B.patch", "C.patch", "D.patch" });
    // Removes the fixture's own patches, which leaves exactly four and makes the wrapped positions
    // below easy to check.
    folder.GetChild ("Rock.patch").deleteFile();
    folder.GetChild ("Jazz").deleteRecursively();
    const auto path = [&] (const char* name) { return root + "/" + name; };

    // The loaded patch, the pending step and the patch that must be highlighted.
    struct Case
    {
        std::string current;
        int32_t step;
        const char* target;
    };
    // The target is the current index plus the step, wrapped to 0 to 3. From B at 1, a step of 3
    // gives 4 and so A; -2 gives -1 and so D; 4001 gives 4002 and so C. An unknown patch counts as
    // -1, so a step of 2 lands on 1, B.
    const Case cases[] = {
        { path ("B.patch").toStdString(), 1, "C.patch" },  { path ("B.patch").toStdString(), 3, "A.patch" },
        { path ("B.patch").toStdString(), -2, "D.patch" }, { path ("b.PATCH").toStdString(), 1, "C.patch" },
        { path ("B.patch").toStdString(), 4001, "C.patch" },
        // Not a full path, or not in the list: the step counts from before the first patch.
        { "B.patch", 1, "A.patch" },                       { path ("Z.patch").toStdString(), 2, "B.patch" },
    };
    for (const auto& c : cases)
    {
        screen.api.current.name = c.current;
        screen.api.step = c.step;
        PatchStepperView view (screen.api, screen.component);
        EXPECT_EQ (view.patches.size(), 4);
        EXPECT_EQ (view.highlighted, path (c.target)) << c.current << " " << c.step;
    }

    // The highlight follows the counter frame by frame and the list closes when it returns to 0.
    screen.api.current.name = path ("B.patch").toStdString();
    screen.api.step = 1;
    PatchStepperView view (screen.api, screen.component);
    // currentItem is the row of the loaded patch, B, while the highlight is already on C at row 2.
    EXPECT_EQ (view.currentItem, 1);
    EXPECT_TRUE (screen.Draw (view));
    // Steps count from the loaded patch and not from the last highlight: 3 from B is A, whereas 3
    // from C would be B.
    screen.api.step = 3;
    EXPECT_TRUE (screen.Draw (view));
    EXPECT_EQ (view.highlighted, path ("A.patch"));
    screen.api.step = -2;
    EXPECT_TRUE (screen.Draw (view));
    EXPECT_EQ (view.highlighted, path ("D.patch"));

    RecordingTexture target;
    view.DrawItem (&target, 3, 0, 0);
    ASSERT_EQ (target.Find ("DrawRectangle").size(), 1u);
    ASSERT_EQ (target.Find ("DrawText").size(), 1u);
    EXPECT_EQ (target.Find ("DrawText")[0]->text, "D");
    // The first colour belongs to the grey bar and the last to the black text on it. A row that is
    // not highlighted has no bar and white text.
    EXPECT_EQ (static_cast<uint32_t> (target.Find ("SetColour").front()->numbers[0]), 0xffaaaaaau);
    EXPECT_EQ (static_cast<uint32_t> (target.Find ("SetColour").back()->numbers[0]), 0xff000000u);
    RecordingTexture other;
    view.DrawItem (&other, 0, 0, 0);
    EXPECT_TRUE (other.Find ("DrawRectangle").empty());
    EXPECT_EQ (static_cast<uint32_t> (other.Find ("SetColour").back()->numbers[0]), 0xffffffffu);

    // Keys do nothing here: Return loads nothing.
    EXPECT_TRUE (screen.Draw (view, {}, Key (juce::KeyPress::returnKey)));
    EXPECT_TRUE (screen.api.commands.empty());

    screen.api.step = 0;
    EXPECT_FALSE (screen.Draw (view));
}

// Three views in turn, each in its own block, so each notes the current patch number afresh when
// it is built.
TEST_F (PatchFolder, TheStepperClosesOnAPatchChangeAndLoadsAClickedRow)
{
    screen.api.current.name = (root + "/Rock.patch").toStdString();
    screen.api.current.number = 7;
    screen.api.step = 1;
    {
        PatchStepperView view (screen.api, screen.component);
        EXPECT_TRUE (screen.Draw (view));
        // The same patch loaded again is a change too.
        screen.api.current.number = 8;
        EXPECT_FALSE (screen.Draw (view));
    }
    {
        PatchStepperView view (screen.api, screen.component);
        ASSERT_TRUE (screen.Draw (view));
        ASSERT_EQ (view.patches.size(), 2);
        // The list is one column at the right edge: 8 cm wide.
        MouseState click = Screen::Click (Screen::At (view, 0, 0));
        // At supplies the height of the row; x is replaced by a point 100 pixels from the right
        // edge of the 3000 pixel wide screen, where the list lies.
        click.x = 2900;
        EXPECT_FALSE (screen.Draw (view, click));
        EXPECT_EQ (screen.api.commands,
                   (std::vector<std::pair<int, std::string>> { { 3, (root + "/Jazz/Swing.patch").toStdString() } }));
    }
    {
        screen.api.commands.clear();
        PatchStepperView view (screen.api, screen.component);
        // Added by hand behind the two real patches to get a row that is no patch. A click on it
        // still closes the list but must not post a load.
        view.patches.add ("/x/readme.txt");
        ASSERT_TRUE (screen.Draw (view));
        MouseState click = Screen::Click (Screen::At (view, 0, 2));
        click.x = 2900;
        EXPECT_FALSE (screen.Draw (view, click));
        EXPECT_TRUE (screen.api.commands.empty());
    }
}

// With no patches there is nothing to wrap a step around, so the count of 0 must never become a
// divisor. Steps of 2 and -1 both leave the empty list open, and only 0 closes it.
TEST_F (PatchFolder, AnEmptyPatchFolderOpensAnEmptyStepperThatClosesAtZero)
{
    folder.GetChild ("Rock.patch").deleteFile();
    folder.GetChild ("Jazz").deleteRecursively();
    screen.api.step = 2;
    PatchStepperView view (screen.api, screen.component);
    EXPECT_EQ (view.GetItemCount (0), 0);
    EXPECT_TRUE (view.highlighted.isEmpty());
    EXPECT_TRUE (screen.Draw (view));
    screen.api.step = -1;
    EXPECT_TRUE (screen.Draw (view));
    screen.api.step = 0;
    EXPECT_FALSE (screen.Draw (view));
}

TEST_F (PatchFolder, TheStepperCentresALongListOnTheTarget)
{
    for (int i = 0; i < 40; ++i)
        folder.GetChild ("P" + juce::String (i).paddedLeft ('0', 2) + ".patch").replaceWithText ("x");
    // P00 is at index 1, after Jazz/Swing, so a step of 25 leads to index 26, P25.
    screen.api.current.name = (root + "/P00.patch").toStdString();
    screen.api.step = 25;
    PatchStepperView view (screen.api, screen.component);
    // Jazz/Swing, P00 to P39, Rock.
    ASSERT_EQ (view.patches.size(), 42);
    EXPECT_EQ (juce::File (view.highlighted).getFileName(), "P25.patch");
    // Half the 20 rows above the target's row 26.
    ASSERT_TRUE (screen.Draw (view));
    EXPECT_DOUBLE_EQ (view.columns[0].scroll.position, 10.0 - 26);
    // Index 40 would be centred at 10 - 40 = -30, but the scroll stops at 20 - 42 - 3 = -25, three
    // rows beyond the last patch.
    screen.api.step = 39;
    ASSERT_TRUE (screen.Draw (view));
    // Row 40 cannot come higher than the end of the list allows.
    EXPECT_DOUBLE_EQ (view.columns[0].scroll.position, 20.0 - 42 - 3);
}

TEST_F (PatchFolder, TheRackOpensTheBrowserOnEnterAndTheStepperWhileAStepIsPending)
{
    // The rack test needs a real view stack, because what it checks is which views are pushed and
    // popped.
    class Component : public RenderComponent
    {
    public:
        Component() : RenderComponent (nullptr) {}
    } component;
    // Plays one frame of the application: views are drawn from the top of the stack down, only the
    // top one receives the keys, and a view that answers false is popped. The changes are applied
    // after the loop, when every view has had its turn.
    const auto frame = [&] (const KeyState& keys = {})
    {
        component.BeginFrame (3000, 2000, 1, true, 254.0f, 60.0f);
        for (int i = static_cast<int> (component.viewStack.size()) - 1; i >= 0; --i)
        {
            View* view = component.viewStack[static_cast<size_t> (i)];
            // Puts the view at its resting place at once, so the test does not have to wait for a
            // slide.
            view->slideOffset = 0.0f;
            if (! view->Draw (component.screen, {}, {}, i + 1 == static_cast<int> (component.viewStack.size()) ? keys : KeyState {}, component))
                component.PopView (view);
        }
        component.ApplyViewChanges();
    };
    auto& api = screen.api;
    component.PushView (new Rack (api, component, true));
    component.ApplyViewChanges();
    frame();

    KeyState two;
    // A Return event with 1 in its second field opens nothing. Two events with 0 there, arriving
    // in the same frame, open one browser and not two, so the stack ends at two views.
    two.events = { { juce::KeyPress::returnKey, 1, 0 } };
    frame (two);
    EXPECT_EQ (component.viewStack.size(), 1u);
    two.events = { { juce::KeyPress::returnKey, 0, 0 }, { juce::KeyPress::returnKey, 0, 0 } };
    frame (two);
    ASSERT_EQ (component.viewStack.size(), 2u);
    EXPECT_NE (dynamic_cast<Rack*> (component.viewStack[0]), nullptr);
    EXPECT_NE (dynamic_cast<PatchSelectorView*> (component.viewStack[1]), nullptr);

    // A pending step puts the stepper in the browser's place and holds back messages meanwhile.
    api.step = 1;
    api.message = "A warning";
    frame();
    ASSERT_EQ (component.viewStack.size(), 2u);
    auto* stepper = dynamic_cast<PatchStepperView*> (component.viewStack[1]);
    ASSERT_NE (stepper, nullptr);
    api.step = 2;
    frame();
    // The same pointer as before: while the step stays other than 0 the open stepper is kept, not
    // replaced by a new one in each frame.
    EXPECT_EQ (component.viewStack[1], stepper);
    EXPECT_EQ (api.message, "A warning");

    // Back at 0 the stepper closes and the rack takes the message again.
    api.step = 0;
    frame();
    // One frame is enough for both changes: the stepper leaves and the warning takes its place, so
    // the depth stays at two.
    ASSERT_EQ (component.viewStack.size(), 2u);
    EXPECT_NE (dynamic_cast<WarningView*> (component.viewStack[1]), nullptr);
}
