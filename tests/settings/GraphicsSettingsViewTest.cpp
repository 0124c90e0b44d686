/*
 * Tests the graphics settings view against two things it changes: the style in use, held by the
 * component, and the style file in the data folder. A view reads its starting choices from the
 * style when it is built. Some selectors change that style at once, while Apply turns the choices
 * into text, writes the file and puts a warning in the view's place. SetUp removes the file and
 * its folder, so a test starts without either.
 */
#include "tests/settings/SettingsFixture.h"
#include "common/DataFolder.h"
#include "interface/Preferences.h"
#include "modules/framework/LoadedValueReport.h"
#include "state/TextTree.h"
#include "ui/settings/GraphicsSettingsView.h"
#include "ui/views/WarningView.h"

#include <gtest/gtest.h>

namespace
{
    juce::File StyleFileOnDisk()
    {
        return DataFolderFile ("Preferences/style.txt");
    }

    // At 100 dots per inch a row is round(100 h / 2.54) pixels; the buttons sit on row 13 of the 1000-pixel square.
    MouseState ClickButton (bool restore, float lineHeight = 1.0f)
    {
        // This must round as the view does or the click misses: a line height of 1 gives 39 pixels
        // and a click at y 526.5, and 1.5 gives 59 pixels and y 796.5. The half in 13.5 aims at
        // the middle of the row.
        const float row = std::round (100.0f * lineHeight / 2.54f);
        return SettingsScreen::ClickAt (restore ? 600.0f : 400.0f, 13.5f * row);
    }

    class GraphicsSettings : public testing::Test
    {
    protected:
        void SetUp() override
        {
            StyleFileOnDisk().deleteFile();
            // The whole folder goes, so Apply has to create it, and a test can put a plain file
            // under its name.
            DataFolderFile ("Preferences").deleteRecursively();
        }

        GraphicsSettingsView* Open()
        {
            auto* view = new GraphicsSettingsView (screen.api, screen.component);
            screen.Open (view);
            return view;
        }

        // The component's own style, not a copy: set before a view is built it decides the
        // starting choices, and read afterwards it shows what a selector changed.
        Style& style() { return screen.component.style; }

        SettingsScreen screen;
    };
}

TEST_F (GraphicsSettings, ApplyWithTheDefaultsWritesTheSmallestFileAndTellsOfTheRestart)
{
    Open();
    screen.Frame();
    screen.Frame (ClickButton (false));
    // The file is read as raw bytes because it ends in a zero byte after the text, which a
    // comparison of strings would not show.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (StyleFileOnDisk().loadFileAsData (bytes));
    const std::string expected = "style : Style\n{\n   depth : default\n   brightness : 0.200000\n   lineheight : 1.000000\n}\n";
    EXPECT_EQ (bytes.toString().toStdString(), expected);
    ASSERT_EQ (bytes.getSize(), expected.size() + 1);
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[expected.size()], 0);
    auto* warning = screen.Top<WarningView>();
    ASSERT_NE (warning, nullptr);
    EXPECT_EQ (warning->message, "The settings will be changed after restarting the application.");
    // The warning has replaced the settings view; stacked on top of it, it would make the depth 3.
    EXPECT_EQ (screen.component.viewStack.size(), 2u);
}

// Every style Apply writes reads back as it was chosen, and says nothing in the log: the brightness it writes for 0.2
// ("0.200000"), and for 0.35, read as a double just outside the float range it is held to, and was said at every start.
TEST_F (GraphicsSettings, EveryStyleApplyWritesReadsBackAsChosenWithoutALine)
{
    const float brightness[] { 0.2f, 0.25f, 0.35f }, lineHeight[] { 0.7f, 1.0f, 1.5f };
    for (const uint8_t flat : { 0, 1 })
        for (int32_t depth = 0; depth < 2; ++depth)
            for (int32_t b = 0; b < 3; ++b)
                for (int32_t l = 0; l < 3; ++l)
                {
                    // This style stands for the one in use when Apply is pressed, and its look is
                    // varied apart from the depth chosen in the view.
                    Style current;
                    current.flatLook = flat;
                    const std::string text = GraphicsSettingsView::StyleText (current, depth, b, l, {}, {}, 0);
                    SCOPED_TRACE (text);
                    TextTreePool pool;
                    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
                    const auto* root = parser.ParseNode (nullptr);
                    ASSERT_NE (root, nullptr);
                    // The report has to exist before ApplyStyle runs, as it gathers the notes made
                    // while values are read.
                    LoadedValueReport report;
                    Style read;
                    Preferences::ApplyStyle (*root, read);
                    // The front of an empty list must not be read. The streamed message is
                    // evaluated on failure alone, when there is a note to show.
                    EXPECT_TRUE (report.Notes().empty()) << report.Notes().front();
                    EXPECT_EQ (read.flatLook, depth == 0 ? 1 : 0);
                    // The chosen brightness counts only if the style in use was flat, whatever
                    // depth is chosen: with flat 0 and b 2 the result is 0.2, with flat 1 it is
                    // 0.35.
                    EXPECT_EQ (read.backgroundLevel, flat != 0 ? brightness[b] : 0.2f);
                    EXPECT_EQ (read.lineHeight, lineHeight[l]);
                }
}

TEST_F (GraphicsSettings, RestoreDefaultsEmptiesTheFile)
{
    ASSERT_TRUE (DataFolderFile ("Preferences").createDirectory());
    // The file gets some content first, so that its later size of 0 shows that Restore emptied it.
    ASSERT_TRUE (StyleFileOnDisk().replaceWithText ("style : Style\n{\n   depth : flat\n}\n"));
    Open();
    screen.Frame();
    screen.Frame (ClickButton (true));
    // Restoring leaves an empty file in place and does not delete it.
    EXPECT_TRUE (StyleFileOnDisk().existsAsFile());
    EXPECT_EQ (StyleFileOnDisk().getSize(), 0);
    EXPECT_NE (screen.Top<WarningView>(), nullptr);
}

TEST_F (GraphicsSettings, AFailedWriteIsReportedInsteadOfTheRestart)
{
    // A file where the folder should be: the folder cannot be made.
    ASSERT_TRUE (DataFolderFile ("Preferences").replaceWithText ("in the way"));
    Open();
    screen.Frame();
    screen.Frame (ClickButton (false));
    auto* warning = screen.Top<WarningView>();
    ASSERT_NE (warning, nullptr);
    EXPECT_EQ (warning->message, "The Preferences folder could not be opened.");
    // The blocking file is taken away again, as it would keep later tests from making the folder.
    DataFolderFile ("Preferences").deleteFile();
}

TEST_F (GraphicsSettings, LargeTextRebuildsTheViewWithTallerRowsAndApplyKeepsIt)
{
    auto* view = Open();
    screen.Frame();
    // Item 2 is a line height of 1.5. The view has to be laid out anew for it, which happens in
    // the following frame with a new view.
    view->lineHeightSelector.DoAction (2);
    screen.Frame();
    EXPECT_FLOAT_EQ (style().lineHeight, 1.5f);
    auto* rebuilt = screen.Top<GraphicsSettingsView>();
    ASSERT_NE (rebuilt, nullptr);
    ASSERT_NE (rebuilt, view);
    EXPECT_EQ (screen.component.viewStack.size(), 2u);
    EXPECT_EQ (rebuilt->lineHeightSelector.value, 2);
    // The new view works out its row height while it draws, so it needs a frame before the 59
    // pixels can be read.
    screen.Frame();
    EXPECT_EQ (rebuilt->previousRowPixels, 59);

    // The click has to use the tall rows: at the normal height it would land at y 526.5, which is
    // now in row 8 and not on the buttons.
    screen.Frame (ClickButton (false, 1.5f));
    EXPECT_NE (StyleFileOnDisk().loadFileAsString().indexOf ("lineheight : 1.500000"), -1);
}

TEST_F (GraphicsSettings, TooltipsAndThumbnailsActAtOnce)
{
    auto* view = Open();
    view->tooltipsSelector.DoAction (0);
    view->thumbsSelector.DoAction (1);
    EXPECT_EQ (style().tooltips, 0);
    EXPECT_EQ (style().thumbs, 1);
    EXPECT_EQ (view->tooltipsSelector.Current(), 0);
    EXPECT_EQ (view->thumbsSelector.Current(), 1);
    // Closing without Apply keeps them.
    screen.component.CloseAllViews();
    screen.component.ApplyViewChanges();
    EXPECT_EQ (style().tooltips, 0);
}

TEST_F (GraphicsSettings, TheChoicesStartFromTheStyleInUse)
{
    struct Case
    {
        float lineHeight;
        uint8_t flat;
        float background;
        const char* arrows;
        int32_t lineItem, depthItem, brightnessItem, arrowItem;
    };
    // Under the flat look the backgrounds 0.2, 0.25 and 0.35 give brightness items 0, 1 and 2;
    // otherwise the item is 1, even for 0.35 in the last row. An arrow setting other than
    // patchchange or the empty one shows as item 1.
    const Case cases[] {
        { 0.7f, 0, 0.2f, "patchchange", 0, 1, 1, 0 },
        { 1.0f, 1, 0.2f, "", 1, 0, 0, 0 },
        { 1.5f, 1, 0.25f, "navigation", 2, 0, 1, 1 },
        { 1.5f, 1, 0.35f, "other", 2, 0, 2, 1 },
        { 1.0f, 0, 0.35f, "patchchange", 1, 1, 1, 0 },
    };
    for (const auto& c : cases)
    {
        // The style is reset for each case so that no value of the last one remains, and it is
        // complete before the view below reads it.
        style() = Style();
        style().lineHeight = c.lineHeight;
        style().flatLook = c.flat;
        style().backgroundLevel = c.background;
        style().arrowKeys = c.arrows;
        GraphicsSettingsView view (screen.api, screen.component);
        EXPECT_EQ (view.lineHeightSelector.Current(), c.lineItem) << c.lineHeight;
        EXPECT_EQ (view.depthSelector.Current(), c.depthItem) << c.lineHeight;
        EXPECT_EQ (view.brightnessSelector.Current(), c.brightnessItem) << c.background;
        EXPECT_EQ (view.arrowKeySelector.Current(), c.arrowItem) << c.arrows;
    }
    EXPECT_EQ (GraphicsSettingsView (screen.api, screen.component).arrowKeySelector.ItemText (2), "?");
}

TEST_F (GraphicsSettings, TheFontReelsShowTheStyleFontsOrTheirFirstItem)
{
    // Neither name is a face the reels can find, so both fall back to item 0, which has a caption
    // of its own.
    style().moduleFont = "[Module]";
    style().defaultFont = "No Such Face";
    auto* view = Open();
    EXPECT_EQ (view->moduleFontSelector->Current(), 0);
    EXPECT_EQ (view->moduleFontSelector->ItemText (0), "[Module Font]");
    EXPECT_EQ (view->defaultFontSelector->ItemText (0), "[Default Font]");
    EXPECT_EQ (view->defaultFontSelector->Current(), 0);
    // The font reels answer an index past the end with an empty text, where the arrow key reel
    // gives a question mark.
    EXPECT_EQ (view->defaultFontSelector->ItemText (view->defaultFontSelector->Count()), "");
    // The fonts found depend on the machine, so the choice of another font is tested only where
    // there is one.
    if (view->moduleFontSelector->Count() > 1)
    {
        view->moduleFontSelector->DoAction (1);
        EXPECT_EQ (view->moduleFontSelector->Current(), 1);
        screen.Frame (ClickButton (false));
        EXPECT_NE (StyleFileOnDisk().loadFileAsString().indexOf ("font module : "), -1);
    }
}

TEST_F (GraphicsSettings, ADragOfOneRowOnTheTextSizeReelChoosesLargeText)
{
    auto* view = Open();
    screen.Frame();
    // Rows of 39 pixels: the reel spans y 78..117 of the square, x 50..450.
    MouseState m;
    m.x = 200;
    m.y = 97;
    m.buttonDown = 1;
    // The press lasts one frame, at y 97 in the middle of the reel; the frames after it report a
    // drag instead.
    m.pressed = 1;
    screen.Frame (m);
    m.pressed = 0;
    m.dragging = 1;
    int previous = 0;
    // The distances count from the press and the delta from the frame before: -13, -13 and -15.
    // The sum of 41 pixels is just over one row of 39, so the reel moves up by one item, from 1.0
    // to 1.5.
    for (const int distance : { -13, -26, -41 })
    {
        m.dragDistanceY = distance;
        m.dragDeltaY = distance - previous;
        previous = distance;
        screen.Frame (m);
    }
    MouseState released;
    released.x = 200;
    released.y = 97 - 41;
    released.dragReleased = 1;
    screen.Frame (released);
    // The reel takes some frames to settle after the release. The loop ends once the view has been
    // replaced, or after 60 frames if that does not happen.
    for (int i = 0; i < 60 && screen.Top<GraphicsSettingsView>() == view; ++i)
        screen.Frame (MouseState { .x = 200, .y = 56 });
    EXPECT_FLOAT_EQ (style().lineHeight, 1.5f);
    EXPECT_NE (screen.Top<GraphicsSettingsView>(), view);
}
