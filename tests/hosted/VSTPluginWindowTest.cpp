/*
 * Checks how a plug-in window takes its size rules from the editor inside it and what it leaves in
 * its slot when it closes. WindowRig hosts a fake plug-in and Open puts a FakeEditor with chosen
 * resize behaviour into a new window. The tests then call the window and its constrainer directly
 * with made-up bounds, as a mouse drag would. A window must go before its rig, since it uses the
 * rig's slot and processor.
 */
#include "modules/hosted/PluginWindowConstrainer.h"
#include "modules/hosted/VSTPluginWindow.h"
#include "tests/hosted/FakePluginInstance.h"
#include "tests/hosted/HostedTestRig.h"

#include <gtest/gtest.h>

// The window logic is tested off the desktop: JUCE 7.0.5 can die with an X BadAtom error when a window is added to
// the desktop of a bare X server without a window manager.
namespace
{
    class FakeEditor final : public juce::AudioProcessorEditor
    {
    public:
        // With ownConstraints the resize limits alone make the editor resizable, as their minimum
        // and maximum differ, so the resizable flag is not looked at then.
        FakeEditor (juce::AudioProcessor& processor, bool resizable, bool ownConstraints) : juce::AudioProcessorEditor (processor)
        {
            setSize (200, 150);
            if (ownConstraints)
                setResizeLimits (100, 100, 250, 400);
            else if (resizable)
            {
                setResizable (true, false);
                // JUCE editors start with a default constrainer; this one has none of its own.
                setConstrainer (nullptr);
            }
        }
    };

    struct WindowRig
    {
        WindowRig()
        {
            processor = CreateExternalVSTProcessor (api, engine, 5, juce::PluginDescription {},
                                                    std::make_unique<FakePluginInstance> (0, 2), "Fake", nullptr);
        }

        // The caller has to end the window, either by holding it in a unique_ptr or through
        // closeButtonPressed. The editor is built directly on the plug-in instance, so a test can
        // choose its kind.
        PluginWindowSlot::VSTPluginWindow* Open (bool resizableEditor, bool ownConstraints, bool resizable = true)
        {
            auto* window = new PluginWindowSlot::VSTPluginWindow ("Fake", slot);
            window->SetEditor (*processor, new FakeEditor (*processor->GetInstance(), resizableEditor, ownConstraints),
                               resizable);
            return window;
        }

        MessageModuleAPI api;
        SkelmorEngine engine;
        std::unique_ptr<ExternalVSTProcessor> processor;
        PluginWindowSlot slot;
    };
}

TEST (VSTPluginWindow, ClosingLeavesThePositionInTheSlotAndClearsItsWindow)
{
    WindowRig rig;
    auto* window = rig.Open (false, false);
    EXPECT_EQ (rig.slot.window, window);
    EXPECT_NE (dynamic_cast<FakeEditor*> (window->getContentComponent()), nullptr);
    window->setTopLeftPosition (30, 40);
    window->closeButtonPressed();
    EXPECT_EQ (rig.slot.window, nullptr);
    EXPECT_EQ (rig.slot.windowX, 30);
    EXPECT_EQ (rig.slot.windowY, 40);
    // The editor goes with the window: the instance would still name it as active if it had been
    // left alive.
    EXPECT_EQ (rig.processor->GetInstance()->getActiveEditor(), nullptr);
}

TEST (VSTPluginWindow, TheWindowIsResizableExactlyWhenTheEditorIs)
{
    // The first three fields are the input: what the editor allows, whether it has limits, and
    // what the caller of SetEditor allows. The last two are the expected window. In the fourth
    // case the caller's refusal outweighs an editor that is resizable and has limits.
    struct Case { bool editorResizable, ownConstraints, resizable, windowResizable, constrained; };
    for (const auto& c : { Case { false, false, true, false, false }, Case { true, false, true, true, false },
                           Case { true, true, true, true, true }, Case { true, true, false, false, false } })
    {
        WindowRig rig;
        std::unique_ptr<PluginWindowSlot::VSTPluginWindow> window (rig.Open (c.editorResizable, c.ownConstraints, c.resizable));
        SCOPED_TRACE (testing::Message() << c.editorResizable << c.ownConstraints << c.resizable);
        EXPECT_EQ (window->isResizable(), c.windowResizable);
        EXPECT_EQ (window->GetOwnConstrainer() != nullptr, c.constrained);
        // Without an own constrainer the right side is null, so the expected false also says that
        // the window still has some other constrainer.
        EXPECT_EQ (window->getConstrainer() == window->GetOwnConstrainer(), c.constrained);
        EXPECT_EQ (window->getDesktopScaleFactor(), 1.0f);
    }
}

TEST (VSTPluginWindow, DraggingTheLeftEdgeKeepsTheRightEdgeWhileTheEditorLimitsTheWidth)
{
    WindowRig rig;
    std::unique_ptr<PluginWindowSlot::VSTPluginWindow> window (rig.Open (true, true));
    auto& constrainer = *window->GetOwnConstrainer();
    // The right edge lies at 100 + 200 = 300, and the editor allows widths from 100 to 250.
    const juce::Rectangle<int> previous (100, 50, 200, 150);
    const juce::Rectangle<int> limits (0, 0, 4000, 3000);

    auto bounds = juce::Rectangle<int> (-100, 50, 400, 150);
    // The four flags name the dragged edges in the order top, left, bottom, right. Here the width
    // of 400 is cut to 250, and x becomes 300 - 250 = 50; keeping x at -100 would make the window
    // slide.
    constrainer.checkBounds (bounds, previous, limits, false, true, false, false);
    EXPECT_EQ (bounds, juce::Rectangle<int> (50, 50, 250, 150));

    bounds = juce::Rectangle<int> (100, 50, 400, 150);
    constrainer.checkBounds (bounds, previous, limits, false, false, false, true);
    EXPECT_EQ (bounds, juce::Rectangle<int> (100, 50, 250, 150));

    bounds = juce::Rectangle<int> (100, 50, 500, 900);
    // With an empty limits rectangle the previous size of 200 x 150 stays; mere clamping to the
    // editor's limits would have given 250 x 400.
    constrainer.checkBounds (bounds, previous, juce::Rectangle<int>(), false, false, true, true);
    EXPECT_EQ (bounds.getWidth(), 200);
    EXPECT_EQ (bounds.getHeight(), 150);
}

TEST (VSTPluginWindow, AGoneEditorNoLongerConstrains)
{
    WindowRig rig;
    std::unique_ptr<PluginWindowSlot::VSTPluginWindow> window (rig.Open (true, true));
    auto& constrainer = *window->GetOwnConstrainer();
    // Deletes the editor while the constrainer, which belongs to the window, lives on. It must
    // then let 900 x 900 pass, although the editor's limits were 250 x 400.
    window->clearContentComponent();
    auto bounds = juce::Rectangle<int> (0, 0, 900, 900);
    constrainer.checkBounds (bounds, { 0, 0, 200, 150 }, { 0, 0, 4000, 3000 }, false, false, true, true);
    EXPECT_EQ (bounds, juce::Rectangle<int> (0, 0, 900, 900));
}
