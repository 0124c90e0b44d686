/*
 * Feeds made-up mouse and key states to the faces and selector views of the MIDI Control, MIDI
 * Device and Audio Device modules and checks what they open, edit and caption. In FaceRig, Frame
 * passes input to the panel and Block runs the audio side, so a key press shows in the history or
 * the patch loads only after a following block. Edits land in the fake API's sources or in the
 * module's published routing. The arrow keys' held state lives in two flags shared by the whole
 * file, which each new rig clears.
 */
#include "modules/midi/AudioDeviceModule.h"
#include "modules/midi/CCSelectorView.h"
#include "modules/midi/DeviceSelectorView.h"
#include "modules/midi/MIDIDeviceModule.h"
#include "modules/midi/MidiControlEngineLink.h"
#include "shell/engine/SkelmorEngine.h"
#include "tests/midi_input/MidiInputFakes.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/PatchStepperView.h"
#include "ui/views/RenderComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
    // The module is given FakeKeyDown as a bare function with no object behind it, so the held
    // state has to live outside the rig.
    bool upHeld = false;
    bool downHeld = false;

    bool FakeKeyDown (int code)
    {
        return (code == juce::KeyPress::upKey && upHeld) || (code == juce::KeyPress::downKey && downHeld);
    }

    class PlainView final : public View
    {
    public:
        using View::View;
        // Returning true keeps the view open.
        bool _Draw (const Sprite&, const MouseState&, const KeyState&, RenderLoop&) override { return true; }
    };

    // The order matters: the device list shows a blank row and an "any" row first, so Pedal
    // becomes row 2 and Keys row 3.
    FakeMidiInputService TwoDevices()
    {
        FakeMidiInputService service;
        service.AddDevice ("Pedal", "pedal-id");
        service.AddDevice ("Keys", "keys-id");
        return service;
    }

    struct FaceRig
    {
        FaceRig()
        {
            // The flags outlive a test, so a key left held by an earlier one would otherwise leak
            // into this rig.
            upHeld = downHeld = false;
            module.isKeyDown = &FakeKeyDown;
            module.renderLoop = &component;
            api.Publish();
        }

        void Frame (const MouseState& mouse = {}, const KeyState& keys = {})
        {
            module.DrawPanel (panel, mouse, keys, component);
        }

        void Block()
        {
            // Each block gets a fresh frame; what lasts from block to block is kept in the module.
            SkelmorFrame frame;
            module.Process (nullptr, &frame, nullptr);
            module.ObserveFrame (&frame);
        }

        const std::vector<std::string>& Loads() const { return api.patchLoads; }

        // Opens a view above the rack.
        void OpenAboveRack (View* view)
        {
            // The bottom view stands for the rack itself, and only what lies above it counts as an
            // open view.
            component.viewStack.push_back (new PlainView (api, component, 0));
            component.viewStack.push_back (view);
        }

        InputModuleAPI api;
        FakeMidiInputService service = TwoDevices();
        SkelmorEngine engine;
        EngineMidiControlLink link { engine };
        MIDIControlModule module { api, engine, service, link, nullptr };
        RenderComponent component { nullptr };
        // At this size the MIDI Control face has eleven rows of 100 pixels each.
        Sprite panel { 0.0f, 0.0f, 1100.0f, 400.0f };
    };

    KeyState Key (int code, int character = 0)
    {
        KeyState keys;
        // Digit keys are sent as a character with code 0, arrow keys as a code with no character.
        keys.events.push_back ({ code, 0, character });
        return keys;
    }

    MouseState ClickAt (float x, float y)
    {
        MouseState mouse;
        mouse.x = (int32_t) x;
        mouse.y = (int32_t) y;
        mouse.clicked = 1;
        return mouse;
    }

    MouseState Centre (const Sprite& area, int clicked = 0)
    {
        MouseState mouse;
        // Mouse positions are whole pixels, so the centre is cut down to an integer, which is
        // still well inside the area.
        mouse.x = (int32_t) (area.x + area.w / 2.0f);
        mouse.y = (int32_t) (area.y + area.h / 2.0f);
        mouse.clicked = clicked;
        return mouse;
    }

    // A source stores its middle, not its top: ceil lies half way between the floor and the top.
    // With floor 0.2 and ceil 0.4 the top is 0.2 + 2 * 0.2 = 0.6, and the default 0 and 0.5 give
    // 1.
    float Top (const ModulationSource& source)
    {
        return source.floor + 2.0f * (source.ceil - source.floor);
    }
}

//==============================================================================
TEST (MIDIControlFace, ArrowKeysStepPatchesOnlyOverTheRackOrThePatchStepper)
{
    InputModuleAPI api;
    RenderComponent component { nullptr };
    Style style;
    // With nothing on the stack the arrows step patches, and a single view, the rack, changes
    // nothing about that.
    EXPECT_TRUE (MIDIControlModule::ArrowKeysStepPatches (component, style));
    component.viewStack.push_back (new PlainView (api, component, 0));
    EXPECT_TRUE (MIDIControlModule::ArrowKeysStepPatches (component, style));
    component.viewStack.push_back (new PatchStepperView (api, component));
    EXPECT_TRUE (MIDIControlModule::ArrowKeysStepPatches (component, style));
    // The stack holds plain pointers, so overwriting or popping an entry does not free the view
    // and it is deleted by hand first.
    delete component.viewStack.back();
    component.viewStack.back() = new PlainView (api, component, 1);
    EXPECT_FALSE (MIDIControlModule::ArrowKeysStepPatches (component, style));

    delete component.viewStack.back();
    component.viewStack.pop_back();
    // Only the rack is left on the stack here, so the refusal can come from the style alone.
    style.arrowKeys = "navigate";
    EXPECT_FALSE (MIDIControlModule::ArrowKeysStepPatches (component, style));
}

TEST (MIDIControlFace, DownArrowTappedLoadsTheNextPatchOnceUnlessAViewIsOpen)
{
    FaceRig rig;
    // A tap needs both signs of the key: the held flag for as long as it is down, and the key
    // event in the frame where it goes down.
    downHeld = true;
    rig.Frame ({}, Key (juce::KeyPress::downKey));
    rig.Block();
    downHeld = false;
    // This frame sees the key released. The block after it must not add a second load to the one
    // the tap asked for.
    rig.Frame();
    rig.Block();
    EXPECT_EQ (rig.Loads(), std::vector<std::string> { "+1" });

    rig.OpenAboveRack (new PlainView (rig.api, rig.component, 1));
    downHeld = true;
    rig.Frame ({}, Key (juce::KeyPress::downKey));
    rig.Block();
    downHeld = false;
    rig.Frame();
    rig.Block();
    // The same tap under an open view adds nothing, so the count stays at the one load from
    // before.
    EXPECT_EQ (rig.Loads().size(), 1u);
}

TEST (MIDIControlFace, DigitKeysFlipControllersOneToNine)
{
    FaceRig rig;
    const auto newest = [&] (int controller) { return rig.module.GetHistory (controller)[MIDIControlModule::historyLength - 1]; };
    // A digit works as a switch, not a momentary key: the first 7 takes controller 7 from 0 to 1,
    // and the next one takes it back.
    rig.Frame ({}, Key (0, '7'));
    rig.Block();
    EXPECT_EQ (newest (7), 1.0f);
    // Zero is not one of the switching digits, so it neither sets controller 0 nor disturbs
    // controller 7.
    rig.Frame ({}, Key (0, '0'));
    rig.Block();
    EXPECT_EQ (newest (7), 1.0f);
    EXPECT_EQ (newest (0), 0.0f);
    rig.Frame ({}, Key (0, '7'));
    rig.Block();
    EXPECT_EQ (newest (7), 0.0f);
}

TEST (MIDIControlFace, WideFacesShowElevenRowsAndNarrowOnesEight)
{
    // 1100 pixels over 11 rows gives 100 each, so row i starts at 100 * i and belongs to selector
    // i.
    const auto wide = MIDIControlModule::ArrangeRows ({ 0.0f, 0.0f, 1100.0f, 400.0f });
    ASSERT_EQ (wide.size(), 11u);
    for (size_t i = 0; i < wide.size(); ++i)
    {
        EXPECT_EQ (wide[i].selector, (int32_t) i);
        EXPECT_NEAR (wide[i].area.x, 100.0f * (float) i, 1e-3f);
        EXPECT_NEAR (wide[i].area.w, 100.0f, 1e-3f);
    }
    // A narrow face shows only the first eight selectors, 0 to 7.
    const auto narrow = MIDIControlModule::ArrangeRows ({ 0.0f, 0.0f, 300.0f, 800.0f });
    ASSERT_EQ (narrow.size(), 8u);
    EXPECT_EQ (narrow.back().selector, 7);
}

TEST (MIDIControlFace, ClickingAReelOpensItsListAndHoverExplainsTheRow)
{
    FaceRig rig;
    const auto rows = MIDIControlModule::ArrangeRows (rig.panel);
    // The reels fill the lower half of each row.
    const auto& row = rows[4].area;
    rig.Frame (ClickAt (row.x + row.w / 2.0f, row.y + 0.75f * row.h));
    ASSERT_EQ (rig.component.opening.size(), 1u);
    auto* list = dynamic_cast<MIDIControlModule::CCSelectorView*> (rig.component.opening[0]);
    ASSERT_NE (list, nullptr);
    // The list works on the module's own selector rather than a copy, so the addresses have to
    // match.
    EXPECT_EQ (list->selector, &rig.module.selectors[4]);
    // The request to open a list is back at -1 once served; left standing, it could open the list
    // again in a later frame.
    EXPECT_EQ (rig.module.openSelector.load(), -1);
    EXPECT_EQ (rig.api.status, "Use a MIDI pedal to control everything.");

    // On this panel that is the point (550, 372), on the device reel near the bottom edge.
    rig.Frame (ClickAt (rig.panel.w / 2.0f, 0.93f * rig.panel.h));
    ASSERT_EQ (rig.component.opening.size(), 2u);
    EXPECT_NE (dynamic_cast<AbstractMIDIInputModule::DeviceSelectorView*> (rig.component.opening[1]), nullptr);
    EXPECT_FALSE (rig.module.Input().deviceListRequested.load());

    // Nothing is clicked here; hovering over the row is enough to set the status text.
    rig.Frame (Centre (rows[1].area));
    EXPECT_EQ (rig.api.status, "Step to next patch using this CC.");

    // The face's panel is a shade darker than the interface's, once, however often it is drawn.
    EXPECT_NEAR (rig.module.GetStyle()->backgroundLevel, rig.api.style.backgroundLevel - 0.04f, 1e-6f);
    // The second read is deliberate: a style darkened again on each call would now be 0.08 below
    // the interface's instead of 0.04.
    EXPECT_NEAR (rig.module.GetStyle()->backgroundLevel, rig.api.style.backgroundLevel - 0.04f, 1e-6f);
}

//==============================================================================
TEST (DeviceSelectorView, ChoosingADeviceShowsItsChannelsAndAChannelRowEnablesIt)
{
    FaceRig rig;
    AbstractMIDIInputModule::DeviceSelectorView view (rig.module.Input(), rig.api, rig.component);
    // The rows are blank, any controller, Pedal and Keys.
    ASSERT_EQ (view.GetItemCount (0), 4);
    // Two rows come before the channels, then the OMNI row and sixteen channels: 2 + 1 + 16 = 19.
    // Channel n therefore sits in row n + 2, and row 18 is channel 16.
    EXPECT_EQ (view.GetItemCount (1), 19);
    EXPECT_EQ (view.RowText (0, 0), " ");
    EXPECT_EQ (view.RowText (3, 0), "Keys");
    // 255 marks the current choice in either column. Other rows are dimmer, 77 among the devices
    // and 89 among the channels.
    EXPECT_EQ (view.RowGrey (0, 0), 255);
    EXPECT_EQ (view.RowGrey (1, 0), 77);
    EXPECT_EQ (view.RowText (2, 1), "");

    EXPECT_TRUE (view.ClickItem (3, 0, 0.0f));
    EXPECT_EQ (view.SelectedName(), "Keys");
    EXPECT_EQ (view.RowText (0, 1), "Keys");
    EXPECT_EQ (view.RowText (2, 1), "Any MIDI Channel (OMNI)");
    EXPECT_EQ (view.RowText (18, 1), "MIDI Channel 16");
    EXPECT_EQ (view.RowGrey (2, 1), 255);
    EXPECT_EQ (view.RowGrey (18, 1), 89);
    // Looking at a device does not listen to it.
    EXPECT_EQ (rig.service.OpenCount ("keys-id"), 0);

    // Choosing a channel is what enables the device: this one click sets the flag, stores the
    // channel and opens the port.
    EXPECT_TRUE (view.ClickItem (18, 1, 0.0f));
    const auto& keys = rig.module.Input().GetPublishedRouting()->devices.at ("Keys");
    EXPECT_TRUE (keys.enabled);
    EXPECT_EQ (keys.channel, 16);
    EXPECT_EQ (rig.service.OpenCount ("keys-id"), 1);
    EXPECT_EQ (view.RowGrey (18, 1), 255);
    EXPECT_EQ (view.RowGrey (3, 0), 255);
    EXPECT_NE (view.DeviceReel (2), nullptr);
    // The reel on the module's face follows along and uses the same numbering as the rows of the
    // list.
    EXPECT_EQ (rig.module.Input().deviceSelector.Current(), 3);

    // The blank row clears the choice, and with it go the channel texts and the per-device reels.
    view.ClickItem (0, 0, 0.0f);
    EXPECT_TRUE (view.SelectedName().isEmpty());
    EXPECT_EQ (view.DeviceReel (0), nullptr);
    EXPECT_EQ (view.RowText (2, 1), "");
    // A channel row without a chosen device does nothing.
    view.ClickItem (5, 1, 0.0f);
    // Row 5 would have meant channel 3, so a channel still at 16 shows that the click was ignored.
    EXPECT_EQ (rig.module.Input().GetPublishedRouting()->devices.at ("Keys").channel, 16);
}

TEST (DeviceSelectorView, PerDeviceReelsEditTheRouting)
{
    FaceRig rig;
    AbstractMIDIInputModule::DeviceSelectorView view (rig.module.Input(), rig.api, rig.component);
    view.ClickItem (2, 0, 0.0f);
    // Reel 0 is the enabled switch, reel 1 program change and reel 2 the channel. Their item index
    // is the value itself, so item 5 of the channel reel is channel 5 and item 0 is OMNI.
    auto* enabled = view.DeviceReel (0);
    auto* program = view.DeviceReel (1);
    auto* channel = view.DeviceReel (2);
    ASSERT_TRUE (enabled != nullptr && program != nullptr && channel != nullptr);
    EXPECT_EQ (channel->ItemText (0), "Any Channel (OMNI)");
    EXPECT_EQ (channel->ItemText (16), "MIDI Channel 16");
    EXPECT_EQ (program->ItemText (1), "Receive Program Change");

    EXPECT_EQ (enabled->Current(), 0);
    enabled->DoAction (1);
    EXPECT_EQ (enabled->Current(), 1);
    EXPECT_EQ (rig.service.OpenCount ("pedal-id"), 1);
    program->DoAction (1);
    channel->DoAction (5);
    EXPECT_EQ (program->Current(), 1);
    EXPECT_EQ (channel->Current(), 5);
    EXPECT_TRUE (rig.module.Input().GetPublishedRouting()->devices.at ("Pedal").programChange);
    // Edits through the reels also leave a save waiting, not just a newly published routing.
    EXPECT_NE (rig.module.Input().GetPendingSave(), nullptr);

    // Under "Any MIDI Controller" every device reads as enabled; disabling one keeps the others explicitly.
    rig.module.Input().deviceSelector.DoAction (1);
    view.ClickItem (3, 0, 0.0f);
    ASSERT_NE (view.DeviceReel (0), nullptr);
    EXPECT_EQ (view.DeviceReel (0)->Current(), 1);
    // One device cannot be switched off while "any" holds, so the edit drops that flag and writes
    // out the others: Pedal becomes enabled by name and Keys disabled.
    view.DeviceReel (0)->DoAction (0);
    const auto routing = rig.module.Input().GetPublishedRouting();
    EXPECT_FALSE (routing->any);
    EXPECT_TRUE (routing->devices.at ("Pedal").enabled);
    EXPECT_FALSE (routing->devices.at ("Keys").enabled);
}

//==============================================================================
TEST (CCSelectorView, AStraightCurveRunsFromFloorToTop)
{
    ModulationSource source;
    source.floor = 0.2f;
    source.ceil = 0.4f;
    source.curve = 0.0f;
    // Floor 0.2 and ceil 0.4 put the top at 0.6, so a straight curve passes 0.4 at half way.
    EXPECT_NEAR (MIDIControlModule::CCSelectorView::Transfer (source, 0.0f), 0.2f, 1e-6f);
    EXPECT_NEAR (MIDIControlModule::CCSelectorView::Transfer (source, 0.5f), 0.4f, 1e-6f);
    EXPECT_NEAR (MIDIControlModule::CCSelectorView::Transfer (source, 1.0f), 0.6f, 1e-6f);
    // A positive curve sags in the middle but keeps its end: half way it falls from 0.4 to below
    // 0.3, and at 1 it still reaches 0.6.
    source.curve = 0.5f;
    EXPECT_NEAR (MIDIControlModule::CCSelectorView::Transfer (source, 1.0f), 0.6f, 1e-5f);
    EXPECT_LT (MIDIControlModule::CCSelectorView::Transfer (source, 0.5f), 0.3f);
}

TEST (CCSelectorView, DraggingTheTopLineMovesOnlyTheTop)
{
    FaceRig rig;
    MIDIControlModule::CCSelectorView view (rig.module, 3, {}, rig.api, rig.component);
    const auto layout = MIDIControlModule::CCSelectorView::Arrange ({ 0.0f, 0.0f, 1000.0f, 600.0f }, 50.0f);
    EXPECT_NEAR (layout.curve.x, 400.0f, 1e-3f);
    EXPECT_NEAR (layout.curve.w, 400.0f, 1e-3f);
    // Selector 3 edits the source at index 1, which is why the editor tests pair these two
    // numbers.
    auto& source = rig.api.uiSources[1];

    MouseState mouse;
    mouse.x = (int32_t) (layout.curve.x + 200.0f);
    // One pixel below the curve's upper edge lies on the top line, since an untouched source
    // reaches 1.
    mouse.y = (int32_t) layout.curve.y + 1;
    mouse.pressed = 1;
    mouse.buttonDown = 1;
    EXPECT_TRUE (view.HandleEditor (layout, mouse));
    EXPECT_EQ (view.GetDragTarget(), MIDIControlModule::CCSelectorView::topTarget);

    // A press counts only in the frame where it happens and picks the target. The frames after it
    // carry the drag, with mouse.y still at the point of the press.
    mouse.pressed = 0;
    mouse.dragging = 1;
    mouse.dragDistanceY = 120;
    view.HandleEditor (layout, mouse);
    // The value follows the pointer down a curve 400 pixels high. With a whole-numbered curve.y
    // the pointer is 1 + 120 = 121 pixels below the edge, giving 1 - 121 / 400 = 0.6975.
    const float expected = 1.0f - ((float) mouse.y + 120.0f - layout.curve.y) / 400.0f;
    EXPECT_NEAR (Top (source), expected, 1e-4f);
    EXPECT_EQ (source.floor, 0.0f);

    mouse.buttonDown = 0;
    mouse.dragging = 0;
    view.HandleEditor (layout, mouse);
    EXPECT_EQ (view.GetDragTarget(), MIDIControlModule::CCSelectorView::noTarget);
}

TEST (CCSelectorView, DraggingACurvePointNeverBendsBeyondOneStepPastNineTenthsAndComesBack)
{
    FaceRig rig;
    MIDIControlModule::CCSelectorView view (rig.module, 3, {}, rig.api, rig.component);
    const auto layout = MIDIControlModule::CCSelectorView::Arrange ({ 0.0f, 0.0f, 1000.0f, 600.0f }, 50.0f);
    auto& source = rig.api.uiSources[1];

    // The middle of the straight curve lies half way up.
    MouseState mouse;
    mouse.x = (int32_t) (layout.curve.x + 200.0f);
    mouse.y = (int32_t) (layout.curve.y + 200.0f);
    mouse.pressed = 1;
    mouse.buttonDown = 1;
    view.HandleEditor (layout, mouse);
    // Targets from 0 up are points on the curve, and 200 of 400 pixels across is point 128.
    EXPECT_EQ (view.GetDragTarget(), 128);

    mouse.pressed = 0;
    mouse.dragging = 1;
    // Dragging up bends the curve towards negative values. Each call moves it only a little way,
    // so the drag is repeated over many frames until it settles at the limit.
    mouse.dragDistanceY = -400;
    for (int frame = 0; frame < 40; ++frame)
        view.HandleEditor (layout, mouse);
    EXPECT_LE (source.curve, -0.85f);
    // The step that passes 0.9 is still taken, so the bound is 0.91 and not 0.9; the extra 1e-4
    // allows for rounding.
    EXPECT_GE (source.curve, -0.91f - 1e-4f);

    mouse.dragDistanceY = 400;
    // The way back crosses the range from one limit to the other, about 1.8, so it is given more
    // frames.
    for (int frame = 0; frame < 60; ++frame)
        view.HandleEditor (layout, mouse);
    EXPECT_GE (source.curve, 0.85f);
    EXPECT_LE (source.curve, 0.91f + 1e-4f);
}

TEST (CCSelectorView, ButtonsInvertLatchAndResetAndKeepTheListOpen)
{
    FaceRig rig;
    MIDIControlModule::CCSelectorView view (rig.module, 3, {}, rig.api, rig.component);
    const Sprite area { 0.0f, 0.0f, 1200.0f, 700.0f };
    // That is 160 dots per inch turned into about 63 per centimetre. It has to agree with the size
    // _Draw works with, or the clicks would miss the buttons.
    const auto layout = MIDIControlModule::CCSelectorView::Arrange (area, 160.0f / 2.54f);
    auto& source = rig.api.uiSources[1];

    EXPECT_TRUE (view._Draw (area, Centre (layout.buttons[1], 1), {}, rig.component));
    // Inverting swaps the two ends: floor 1 with ceil still at 0.5 gives a top of 1 + 2 * (0.5 -
    // 1) = 0.
    EXPECT_NEAR (source.floor, 1.0f, 1e-6f);
    EXPECT_NEAR (Top (source), 0.0f, 1e-6f);

    view._Draw (area, Centre (layout.buttons[2], 1), {}, rig.component);
    EXPECT_EQ (source.kind, ModulationSource::Controller);
    EXPECT_EQ (source.mode, 2);
    // Latched values have history rows of their own, starting at 128, and the link points at the
    // newest slot of the row for index 1.
    EXPECT_EQ (source.link, rig.module.GetHistory (128 + 1) + MIDIControlModule::historyLength - 1);
    EXPECT_EQ (rig.module.selectors[3].Current(), 1 + 3);

    view._Draw (area, Centre (layout.buttons[0], 1), {}, rig.component);
    // The reset undoes both earlier clicks, the latch and the inversion, and brings back the full
    // range from 0 to 1.
    EXPECT_EQ (source.mode, 0);
    EXPECT_EQ (source.floor, 0.0f);
    EXPECT_EQ (source.ceil, 0.5f);
    EXPECT_EQ (rig.api.states.back().state, 2);

    // A click beside both the list and the editor closes the view.
    EXPECT_FALSE (view._Draw (area, ClickAt (1190.0f, 5.0f), {}, rig.component));
}

//==============================================================================
TEST (MIDIDeviceFace, ControllerReelsOpenTheirListAndOnlyControllerSourcesShowAKnob)
{
    InputModuleAPI api;
    FakeMidiInputService service = TwoDevices();
    MIDIDeviceModule module (api, service, nullptr);
    RenderComponent component { nullptr };
    module.renderLoop = &component;
    // Item 0 is not a controller, so the second parameter drops out and knobs remain for 0 and 2
    // only.
    module.ccSelectors[1].DoAction (0);
    const Sprite panel { 0.0f, 0.0f, 150.0f, 400.0f };

    module.Render (panel, {}, component);
    std::vector<int32_t> knobs;
    for (const auto& entry : component.parameterAreas)
        knobs.push_back (entry.parameter);
    EXPECT_EQ (knobs, (std::vector<int32_t> { 0, 2 }));

    // The third row's reel: the bottom quarter of the row, half the width, centred.
    module.Render (panel, ClickAt (75.0f, 0.77f * 400.0f + 0.75f * 88.0f + 5.0f), component);
    // The click was at y = 308 + 66 + 5 = 379. The third row starts at 308 and is 88 high, so its
    // bottom quarter, the reel, begins at 374.
    ASSERT_EQ (component.opening.size(), 1u);
    auto* list = dynamic_cast<SlotMachineSelectorView*> (component.opening[0]);
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->selector, &module.ccSelectors[2]);
}

TEST (AudioDeviceFace, GainCaptionsReadWholeDecibels)
{
    // The expected captions fit 40 * log10 (2g): 0.5 is unity, 1 gives 12.04 and 0.25 gives
    // -12.04, each shown as a whole number. Zero has no logarithm and reads as -100.
    const std::pair<float, const char*> cases[] = {
        { 1.0f, "+12dB" }, { 0.5f, "0dB" }, { std::sqrt (0.5f) / 2.0f, "-6dB" }, { 0.25f, "-12dB" }, { 0.0f, "-100dB" }
    };
    for (const auto& [g, text] : cases)
        EXPECT_EQ (AudioDeviceModule::GainCaption (g), text) << g;
}

TEST (AudioDeviceFace, TheDeviceReelOpensTheListAndTheSwitchFlipsEnable)
{
    InputModuleAPI api;
    FakeAudioSystem system;
    // The factory captures system by reference, so system has to be declared before the module and
    // outlive it.
    AudioDeviceModule module (api, nullptr, [&system] { return system.MakeTypes(); });
    RenderComponent component { nullptr };
    module.renderLoop = &component;
    const Sprite panel { 0.0f, 0.0f, 150.0f, 400.0f };

    module.Render (panel, ClickAt (75.0f, 0.17f * 400.0f), component);
    ASSERT_EQ (component.opening.size(), 1u);
    auto* list = dynamic_cast<SlotMachineSelectorView*> (component.opening[0]);
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->selector, &module.deviceSelector);

    // The value is read before and after the click, so the test does not depend on whether the
    // module starts enabled.
    const float before = EvaluateModulationSource (&api.uiSources[AudioDeviceModule::enableParameter], 0.0f);
    MouseState press = ClickAt (75.0f, 0.85f * 400.0f);
    // The switch is given the press as well as the click that ClickAt sets.
    press.pressed = 1;
    module.Render (panel, press, component);
    const float after = EvaluateModulationSource (&api.uiSources[AudioDeviceModule::enableParameter], 0.0f);
    EXPECT_EQ (after > 0.5f, before <= 0.5f);
}
