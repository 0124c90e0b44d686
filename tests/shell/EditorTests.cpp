/*
 * Checks the editor's window sizing, its typefaces and its life from opening to reopening. The
 * first test runs the size choice as a plain function over a table, with no processor or window.
 * The last one carries a size through the processor's interface, which outlives the editor: a
 * resize is stored there, the editor is destroyed, and a second one opens at the stored size.
 */
#include "interface/TavrelInterface.h"
#include "shell/RYNLookAndFeel.h"
#include "shell/Ryn2AudioProcessor.h"
#include "shell/Ryn2AudioProcessorEditor.h"
#include "tests/support/MessagePump.h"
#include "shell/RenderSwitchComponent.h"

#include <gtest/gtest.h>

TEST (EditorSize, StoredSizesOutsideTheirRangeGiveWayToTheDefault)
{
    struct Case
    {
        int w, h;
        bool standalone;
        juce::Rectangle<int> display;
        int expectedW, expectedH;
        bool changed;
    };
    const juce::Rectangle<int> large (0, 0, 2560, 1440);
    // Width and height stand or fall together: 199 is one too narrow, so the whole size becomes
    // 800 x 500, while 200 x 200 is kept. With nothing stored, standalone starts from 1320 x 900;
    // a 1280 x 800 display can't hold that and gives nine tenths of each side, 1152 x 720. An
    // empty display rectangle sets no limit.
    const Case cases[] = {
        { 199, 500, false, large, 800, 500, true },
        { 800, 2000, false, large, 800, 500, true },
        { 200, 200, false, large, 200, 200, false },
        { 2999, 1999, true, large, 2999, 1999, false },
        { 0, 0, true, large, 1320, 900, true },
        { 0, 0, true, { 0, 0, 1280, 800 }, 1152, 720, true },
        { 0, 0, true, {}, 1320, 900, true },
    };
    for (const auto& c : cases)
    {
        bool changed = false;
        const auto size = Ryn2AudioProcessorEditor::ChooseWindowSize (c.w, c.h, c.standalone, c.display, changed);
        EXPECT_EQ (size, juce::Point<int> (c.expectedW, c.expectedH)) << c.w << " x " << c.h;
        EXPECT_EQ (changed, c.changed);
    }
}

TEST (LookAndFeel, OnlyTheExactNamesSelectTheBuiltInFaces)
{
    RYNLookAndFeel lookAndFeel;
    // Without this, a null typeface could match a null result below and pass.
    ASSERT_NE (lookAndFeel.moduleTypeface, nullptr);
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font ("[Module]", 12.0f, 0)), lookAndFeel.moduleTypeface);
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font ("[Logo]", 12.0f, 0)), lookAndFeel.logoTypeface);
    EXPECT_NE (lookAndFeel.getTypefaceForFont (juce::Font ("[module]", 12.0f, 0)), lookAndFeel.moduleTypeface);
    EXPECT_EQ (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xff202020));
}

TEST (Editor, OpensResizesAndRemembersItsSize)
{
    // Declared before the editors so that it is destroyed after them.
    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    TavrelInterface& ui = processor.GetInterface();

    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    auto* editor = dynamic_cast<Ryn2AudioProcessorEditor*> (first.get());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (ui.currentEditor, editor);
    EXPECT_EQ (editor->getWidth(), ui.GetWindowSize().width);
    EXPECT_GE (editor->getWidth(), 200);
    auto* lookAndFeel = &juce::Desktop::getInstance().getDefaultLookAndFeel();
    EXPECT_NE (dynamic_cast<RYNLookAndFeel*> (lookAndFeel), nullptr);

    // A host gives the editor its window; without a window manager JUCE's own top-level window fails on X.
    editor->setVisible (true);
    // The interface has the new size as soon as setSize returns, before any message is pumped;
    // only the content waits.
    editor->setSize (640, 480);
    EXPECT_EQ (ui.GetWindowSize().width, 640);
    EXPECT_EQ (ui.GetWindowSize().height, 480);
    // The content follows once the size has rested for 0.2 s.
    EXPECT_TRUE (PumpMessagesUntil ([&] { return editor->renderSwitch->getWidth() == 640; }, 3000));
    EXPECT_EQ (editor->renderSwitch->getHeight(), 480);
    EXPECT_FALSE (editor->resizePending);
    ASSERT_NE (editor->resizableCorner, nullptr);
    EXPECT_EQ (editor->resizableCorner->getWidth(), 24);

    // From here on the raw editor pointer dangles, so only the interface is asked.
    first.reset();
    EXPECT_EQ (ui.currentEditor, nullptr);

    // Reopening keeps the look-and-feel and the size.
    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());
    EXPECT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), lookAndFeel);
    EXPECT_EQ (second->getWidth(), 640);
    EXPECT_EQ (second->getHeight(), 480);
}
