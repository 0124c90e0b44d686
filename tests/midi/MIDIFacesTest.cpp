#include "common/PluginThumbnailFile.h"
#include "modules/hosted/ExternalVSTProcessor.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "modules/midi/MIDIOutputModule.h"
#include "modules/midi/MIDITroubleshootModule.h"
#include "modules/midi/ParameterSelectorView.h"
#include "shell/engine/SkelmorEngine.h"
#include "tests/hosted/FakePluginInstance.h"
#include "tests/midi/MidiModuleRig.h"
#include "tests/support/ModuleStateText.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SlotMachineSelectorView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 7;
    // A four-unit panel.
    constexpr int width = 480, height = 400;

    // The face's API, keeping the one-off status texts and the interface commands posted.
    class MidiFaceAPI : public FaceModuleAPI
    {
    public:
        MidiFaceAPI() : FaceModuleAPI (host) {}
        void PostStatusText (const std::string& text) override { posted.push_back (text); }
        void PostInterfaceCommand (int slot, int kind, const std::string&) override { commands.emplace_back (slot, kind); }
        std::vector<std::string> posted;
        // Slot and kind.
        std::vector<std::pair<int, int>> commands;
    };

    // A render component the test draws into itself, keeping the views a face opens.
    class ViewComponent : public RenderComponent
    {
    public:
        ViewComponent() : RenderComponent (nullptr) {}
    };

    // Drags the reel whose middle is at (x, y) by dy pixels, a pixel a frame so that it barely coasts, lets go and
    // waits until it has settled.
    bool Spin (FaceSnapshot& face, int x, int y, int dy)
    {
        const int step = dy < 0 ? -1 : 1;
        std::vector<MouseState> gesture { Gesture::Press (x, y) };
        for (int d = step; std::abs (d) <= std::abs (dy); d += step)
            gesture.push_back (Gesture::Drag (x, y + d, 0, d, step));
        gesture.push_back (MouseState {});
        return face.Play (gesture) && face.Play (std::vector<MouseState> (120));
    }

    bool Drawn (FaceSnapshot& face, const Texture* texture)
    {
        const auto sprites = face.Drawn();
        return std::any_of (sprites.begin(), sprites.end(), [&] (const Sprite& s) {
            return s.kind == (uint8_t) SpriteKind::Quad && s.texture == texture;
        });
    }

    struct OutputFace
    {
        explicit OutputFace (const LoadData& state = {})
        {
            service.devices.add ({ "Synth A", "a" });
            service.devices.add ({ "Synth B", "b" });
            processor = std::make_unique<MIDIOutputProcessor> (api, host, engine, juce::PluginDescription {}, state,
                                                               ports, true);
        }

        MIDIOutputModule& Module() { return processor->GetOutputModule(); }

        MidiFaceAPI api;
        SkelmorEngine engine;
        FakeMidiDeviceService service;
        MidiOutputPorts ports { service };
        std::unique_ptr<MIDIOutputProcessor> processor;
    };
}

// The MIDI Output face: format, pressure and bend-range reels, the five note knobs, the colour bar and the destination
// reel. Its reels choose the legacy format, then channel 2 on the channel reel that format shows, then the second
// device; the saved patch keeps all three and a module built from it opens that device again.
TEST (MIDIOutputFace, ReelsChooseFormatChannelAndDeviceAndThePatchKeepsThem)
{
    OutputFace rig;
    auto& module = rig.Module();
    ASSERT_EQ (module.GetShownName(), MIDIOutputModule::virtualOutputItem);
    {
        FaceSnapshot face (*rig.processor, width, height);
        ASSERT_TRUE (face.Play ({}));
        EXPECT_TRUE (face.Save ("midi-output-face").existsAsFile());
        for (const Texture* texture : { module.formatReel, module.pressureReel, module.bendRangeReel, module.colourBar,
                                        module.deviceReel })
            EXPECT_TRUE (Drawn (face, texture));
        for (int p = AbstractMIDIOutputModule::strikeParameter; p <= AbstractMIDIOutputModule::releaseParameter; ++p)
            EXPECT_TRUE (Drawn (face, module.parameterTextures[p])) << p;
        EXPECT_TRUE (Drawn (face, module.parameterTextures[AbstractMIDIOutputModule::enableParameter]));
        // MPE has no channel to choose.
        EXPECT_FALSE (Drawn (face, module.channelReel));

        // The format reel: x 2..120, y 42..146, rows of 35 pixels; MPE is item 2, two rows down is legacy.
        ASSERT_TRUE (Spin (face, 60, 94, 70));
        EXPECT_EQ (module.GetProcessor()->format.load(), midiLegacy);
        EXPECT_TRUE (Drawn (face, module.channelReel));
        // The channel reel, the right column's third: x 338..478, y 158..214, rows of 19 pixels; one row up is
        // channel 2.
        ASSERT_TRUE (Spin (face, 420, 186, -19));
        EXPECT_EQ (module.GetProcessor()->channel.load(), 2);
        EXPECT_TRUE (face.Save ("midi-output-face-legacy").existsAsFile());
        // The destination reel under the header's hint: x 142..338, y 56..110, one row of 54 pixels; the virtual
        // port is item 1, two rows up, spun a row at a time, is "Synth B".
        ASSERT_TRUE (Spin (face, 240, 106, -48));
        ASSERT_TRUE (Spin (face, 240, 106, -48));
        EXPECT_EQ (module.GetSelectedName(), "Synth B");
        EXPECT_EQ (module.GetShownName(), "Synth B");
        EXPECT_NE (rig.service.ports.count ("b"), 0u);
        EXPECT_TRUE (face.Save ("midi-output-face-chosen").existsAsFile());
    }

    const std::string saved = SavedModuleText (module);
    EXPECT_NE (saved.find ("mode : legacy"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("midi channel : 2"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("device : \"Synth B\""), std::string::npos) << saved;
    const SavedModuleState state (host, "MIDI Output", saved);
    OutputFace again (state.data);
    EXPECT_EQ (again.Module().GetProcessor()->format.load(), midiLegacy);
    EXPECT_EQ (again.Module().GetProcessor()->channel.load(), 2);
    EXPECT_EQ (again.Module().GetShownName(), "Synth B");
}

// The header is the hosted plug-in's: under the title the hint to set the MIDI settings to what the synth expects,
// large enough to read, and in its corner the beat light, which nothing here lights. The on/off switch stands under
// the knob cells, clear of their lower row.
TEST (MIDIOutputFace, TheHeaderHintsAtTheSynthAndHoldsTheUnlitBeatLight)
{
    OutputFace rig;
    auto& module = rig.Module();
    FaceSnapshot face (*rig.processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    const auto texts = face.ShownTexts();
    const auto hint = std::find_if (texts.begin(), texts.end(), [] (const FaceSnapshot::ShownText& shown) {
        return shown.text == "set to what the synth expects";
    });
    ASSERT_NE (hint, texts.end());
    EXPECT_EQ (hint->sprite.texture, module.headerTexture);
    EXPECT_GE (hint->capHeight, 7.0f);

    const auto sprites = face.Drawn();
    const auto find = [&] (const Texture* texture) {
        const auto found = std::find_if (sprites.begin(), sprites.end(), [&] (const Sprite& s) {
            return s.kind == (uint8_t) SpriteKind::Quad && s.texture == texture;
        });
        return found == sprites.end() ? nullptr : &*found;
    };
    const Sprite* beat = find (module.parameterTextures[AbstractMIDIOutputModule::beatParameter]);
    ASSERT_NE (beat, nullptr);
    EXPECT_LE (beat->meter, 0.0f);
    EXPECT_LT (beat->y + beat->h, defaultPanelHeaderHeight * height);
    EXPECT_GT (beat->x, 0.8f * width);

    const Sprite* onOff = find (module.parameterTextures[AbstractMIDIOutputModule::enableParameter]);
    ASSERT_NE (onOff, nullptr);
    for (const Texture* ask : module.askTextures)
    {
        const Sprite* cell = find (ask);
        ASSERT_NE (cell, nullptr);
        const bool apart = onOff->y >= cell->y + cell->h || onOff->x >= cell->x + cell->w
                           || cell->x >= onOff->x + onOff->w;
        EXPECT_TRUE (apart) << cell->x << ", " << cell->y;
    }
}

// A click on the destination reel opens the whole list of destinations over the screen; the host track's item reads
// as where its MIDI goes.
TEST (MIDIOutputFace, AClickOnTheDestinationReelOpensItsList)
{
    OutputFace rig;
    auto& module = rig.Module();
    ViewComponent component;
    module.renderLoop = &component;
    const Sprite panel { 0.0f, 0.0f, (float) width, (float) height };
    module.Render (panel, Gesture::Click (240, 82), component);
    module.Render (panel, MouseState {}, component);
    ASSERT_EQ (component.opening.size(), 1u);
    auto* list = dynamic_cast<SlotMachineSelectorView*> (component.opening[0]);
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->selector, &module.deviceSelector);
    EXPECT_EQ (module.deviceSelector.ItemText (0), MIDIOutputModule::noOutputItem);

    OutputFace plugin;
    MIDIOutputModule hosted (plugin.api, plugin.engine, juce::PluginDescription {}, plugin.ports, false, nullptr);
    EXPECT_EQ (hosted.deviceSelector.ItemText (1), MIDIOutputModule::hostTrackText);
}

// Without a sequencer the virtual port fails under both of its names: the face and the status line say that no MIDI
// output could be opened, and a device that opens takes the line away again.
TEST (MIDIOutputFace, SaysWhenNoOutputCouldBeOpened)
{
    MidiFaceAPI api;
    SkelmorEngine engine;
    FakeMidiDeviceService service;
    service.virtualRefusals = 2;
    service.devices.add ({ "Synth A", "a" });
    MidiOutputPorts ports { service };
    MIDIOutputProcessor processor (api, host, engine, juce::PluginDescription {}, LoadData {}, ports, true);
    auto& module = processor.GetOutputModule();
    EXPECT_EQ (service.virtualNames.size(), 2);
    EXPECT_TRUE (module.OpenFailed());
    EXPECT_EQ (api.posted, std::vector<std::string> { MIDIOutputModule::openFailedText });

    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (module.failureLine.Shown(), MIDIOutputModule::openFailedText);
    EXPECT_TRUE (Drawn (face, module.failureLine.texture));
    EXPECT_TRUE (face.Save ("midi-output-face-not-opened").existsAsFile());

    // The reel shows "No MIDI output", item 0; "Synth A" is two rows up, spun a row at a time.
    EXPECT_EQ (module.GetShownName(), MIDIOutputModule::noOutputItem);
    ASSERT_TRUE (Spin (face, 240, 106, -48));
    ASSERT_TRUE (Spin (face, 240, 106, -48));
    EXPECT_EQ (module.GetShownName(), "Synth A");
    EXPECT_FALSE (module.OpenFailed());
    EXPECT_FALSE (Drawn (face, module.failureLine.texture));
}

// MIDI Output's knob cells, as a hosted plug-in's: a "?" in each until one is given something to drive. A click on a
// "?" opens the parameter selector, which without a plug-in lists no parameters but keeps learning (it asks for the
// slot's plug-in window) and the 127 controllers; CC 11 makes the cell a knob sending controller 11 from 0.5, and the
// saved patch keeps it. A multiple click takes the knob away again.
TEST (MIDIOutputFace, AKnobCellGivenAControllerBecomesItsKnobAndThePatchKeepsIt)
{
    OutputFace rig;
    auto& module = rig.Module();
    {
        FaceSnapshot face (*rig.processor, width, height);
        ASSERT_TRUE (face.Play ({}));
        for (const Texture* ask : module.askTextures)
            EXPECT_TRUE (Drawn (face, ask));
    }
    ViewComponent component;
    module.renderLoop = &component;
    const Sprite panel { 0.0f, 0.0f, (float) width, (float) height };

    // The grid: x 132..348, y 132..308; the first cell's "?" is around (186, 176).
    module.Render (panel, Gesture::Click (186, 176), component);
    ASSERT_EQ (component.opening.size(), 1u);
    auto* selector = dynamic_cast<AbstractMIDIOutputModule::ParameterSelectorView*> (component.opening[0]);
    ASSERT_NE (selector, nullptr);
    EXPECT_EQ (module.pendingKnob, 0);
    EXPECT_EQ (selector->GetItemCount (0), 1);
    EXPECT_EQ (selector->GetItemCount (1), 0);
    EXPECT_EQ (selector->GetItemCount (2), 128);
    EXPECT_TRUE (selector->ClickItem (0, 0, 0.5f));
    EXPECT_EQ (rig.api.commands, (std::vector<std::pair<int, int>> { { host, InterfaceCommandKind::showPluginWindow } }));
    // Nothing learned from a plug-in: the selector stays open.
    EXPECT_TRUE (selector->CheckLearned (99));
    EXPECT_FALSE (selector->ClickItem (11, 2, 0.5f));
    ASSERT_NE (module.GetKnobWidget (0), nullptr);
    EXPECT_EQ (module.GetKnobWidget (0)->label, "CC 11");
    EXPECT_EQ (module.GetKnobAssignment (0), -11);
    EXPECT_FLOAT_EQ (StoredModulationValue (rig.api.own[AbstractMIDIOutputModule::firstKnobWidget]), 0.5f);
    delete component.opening[0];
    component.opening.clear();
    {
        FaceSnapshot face (*rig.processor, width, height);
        ASSERT_TRUE (face.Play ({}));
        EXPECT_FALSE (Drawn (face, module.askTextures[0]));
        EXPECT_TRUE (Drawn (face, module.parameterTextures[AbstractMIDIOutputModule::firstKnobWidget]));
        for (int k = 1; k < AbstractMIDIOutputModule::knobCellCount; ++k)
            EXPECT_TRUE (Drawn (face, module.askTextures[(size_t) k])) << k;
        EXPECT_TRUE (face.Save ("midi-output-face-knob-cells").existsAsFile());
    }

    const std::string saved = SavedModuleText (module);
    // In the first knob's block of the "widgets" block.
    const auto first = saved.find ("knob0 : Knob"), second = saved.find ("knob1 : Knob");
    for (const char* line : { "cc : 11", "label : \"CC 11\"", "value : 0.50" })
    {
        const auto at = saved.find (line);
        EXPECT_TRUE (at > first && at < second) << line << "\n" << saved;
    }
    const SavedModuleState state (host, "MIDI Output", saved);
    OutputFace again (state.data);
    ASSERT_NE (again.Module().GetKnobWidget (0), nullptr);
    EXPECT_EQ (again.Module().GetKnobWidget (0)->label, "CC 11");
    EXPECT_EQ (again.Module().GetKnobAssignment (0), -11);
    EXPECT_EQ (again.Module().GetKnobWidget (1), nullptr);

    // A double click on the knob removes it: the cell asks again and sends nothing.
    module.renderLoop = &component;
    MouseState twice = Gesture::Click (186, 176);
    twice.clicked = 2;
    module.Render (panel, twice, component);
    EXPECT_EQ (module.GetKnobWidget (0), nullptr);
    EXPECT_EQ (module.GetKnobAssignment (0), AbstractMIDIOutputModule::AbstractProcessor::noAssignment);
    EXPECT_TRUE (component.opening.empty());
}

// The MIDI Troubleshooter's wide face: the shared panel in its left part, and for each sounding channel a thin white
// velocity outline and a thick pressure outline over the semitone lanes.
TEST (MIDITroubleshooterFace, DrawsThePanelAndTheSoundingChannels)
{
    MidiFaceAPI api;
    SkelmorEngine engine;
    MIDITroubleshootProcessor processor (api, host, engine, juce::PluginDescription {});
    auto& module = *static_cast<MIDITroubleshootModule*> (processor.GetModule());
    juce::MidiBuffer midi, echo;
    for (const auto& event : std::vector<Bytes> { { 0x91, 45, 100 }, { 0xD1, 90 }, { 0x92, 52, 60 }, { 0xB2, 74, 100 },
                                                  { 0x93, 57, 120 } })
        midi.addEvent (event.data(), (int) event.size(), 0);
    module.DeliverMidi (nullptr, SkelmorFrame {}, midi, echo);

    FaceSnapshot face (processor, 1080, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("midi-troubleshooter-face").existsAsFile());
    for (const Texture* texture : { module.formatReel, module.pressureReel, module.bendRangeReel })
        EXPECT_TRUE (Drawn (face, texture));
    // The panel's reels and knobs keep left of the lanes, which begin a quarter of the way across.
    std::vector<const Texture*> panel { module.formatReel, module.pressureReel, module.bendRangeReel };
    for (int p = AbstractMIDIOutputModule::strikeParameter; p <= AbstractMIDIOutputModule::releaseParameter; ++p)
        panel.push_back (module.parameterTextures[p]);
    for (const auto& sprite : face.Drawn())
        if (sprite.kind == (uint8_t) SpriteKind::Quad && std::find (panel.begin(), panel.end(), sprite.texture) != panel.end())
            EXPECT_LE (sprite.x + sprite.w, 0.25f * 1080.0f) << sprite.x;
    std::vector<uint32_t> outlines;
    for (const auto& sprite : face.Drawn())
        if (sprite.kind == (uint8_t) SpriteKind::Polyline)
            outlines.push_back (sprite.colour);
    EXPECT_EQ (outlines, (std::vector<uint32_t> { 0xffffffff, 0xffffffff, 0xffffffff, 0xff000080, 0xff000080,
                                                  0xff000080 }));
}

// A hosted plug-in's face: the shared panel, the program reel over its programs, a "?" in each knob cell until a knob
// is assigned, then the assigned knob, the beat light and the on/off switch.
TEST (HostedPluginFace, DrawsTheProgramsTheKnobCellsAndTheSharedPanel)
{
    MidiFaceAPI api;
    SkelmorEngine engine;
    auto processor = CreateExternalVSTProcessor (api, engine, host, juce::PluginDescription {},
                                                 std::make_unique<FakePluginInstance> (0, 2, 3), "Fake", nullptr);
    ASSERT_NE (processor, nullptr);
    auto& module = *processor->GetExternalModule();
    {
        FaceSnapshot face (*processor, width, height);
        ASSERT_TRUE (face.Play ({}));
        EXPECT_TRUE (face.Save ("hosted-plugin-face").existsAsFile());
        EXPECT_TRUE (Drawn (face, module.programTexture));
        for (const Texture* ask : module.askTextures)
            EXPECT_TRUE (Drawn (face, ask));
        for (const Texture* texture : { module.formatReel, module.pressureReel, module.bendRangeReel, module.colourBar })
            EXPECT_TRUE (Drawn (face, texture));
        EXPECT_TRUE (Drawn (face, module.parameterTextures[ExternalVSTModule::beatParameter]));
    }

    // Assigned while no face is drawn: the panel reads the knobs on the render thread.
    module.AssignController (0, 74);
    FaceSnapshot face (*processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_FALSE (Drawn (face, module.askTextures[0]));
    EXPECT_TRUE (Drawn (face, module.parameterTextures[AbstractMIDIOutputModule::firstKnobWidget]));
    EXPECT_TRUE (face.Save ("hosted-plugin-face-knob").existsAsFile());
}

// With thumbnails on, a hosted plug-in whose window was pictured before shows the picture where its programs stand,
// as a texture twice as wide as high holding the picture's top rows: a 256 x 100 picture, red above its middle row
// and green below, fills the upper half of the fitted 2 : 1 area with red, the next 28 % with green and leaves the
// rest empty. A click on it opens the plug-in's window. Without thumbnails the programs show, picture or not, and so
// they do over a picture of one colour, which shows nothing of the plug-in.
TEST (HostedPluginFace, ShowsTheThumbnailOfThePluginWindowInThePlaceOfItsPrograms)
{
    const auto file = PluginThumbnailFile ("Fake Plugin");
    const auto keep = [&] (const juce::Image& picture)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out);
    };
    const auto build = [] (MidiFaceAPI& api, SkelmorEngine& engine) {
        return CreateExternalVSTProcessor (api, engine, host, juce::PluginDescription {},
                                           std::make_unique<FakePluginInstance> (0, 2, 3), "Fake", nullptr);
    };
    SkelmorEngine engine;

    juce::Image grey (juce::Image::RGB, 256, 100, false);
    grey.clear (grey.getBounds(), juce::Colours::lightgrey);
    ASSERT_TRUE (keep (grey));
    MidiFaceAPI withGrey;
    withGrey.style.thumbs = 1;
    EXPECT_EQ (build (withGrey, engine)->GetExternalModule()->thumbnailTexture, nullptr);

    juce::Image picture (juce::Image::RGB, 256, 100, true);
    picture.clear ({ 0, 0, 256, 64 }, juce::Colours::red);
    picture.clear ({ 0, 64, 256, 36 }, juce::Colours::lime);
    ASSERT_TRUE (keep (picture));

    MidiFaceAPI plain;
    auto programs = build (plain, engine);
    ASSERT_NE (programs, nullptr);
    EXPECT_EQ (programs->GetExternalModule()->thumbnailTexture, nullptr);

    MidiFaceAPI api;
    api.style.thumbs = 1;
    auto processor = build (api, engine);
    auto& module = *processor->GetExternalModule();
    ASSERT_NE (module.thumbnailTexture, nullptr);
    {
        FaceSnapshot face (*processor, width, height);
        ASSERT_TRUE (face.Play ({}));
        EXPECT_FALSE (Drawn (face, module.programTexture));
        Sprite shown;
        for (const auto& sprite : face.Drawn())
            if (sprite.texture == module.thumbnailTexture)
                shown = sprite;
        // The program area: x 130..350, y 44..128; fitted at 2 : 1, 168 x 84 in its middle.
        EXPECT_NEAR (shown.w, 168.0f, 1.0f);
        EXPECT_NEAR (shown.h, 84.0f, 1.0f);
        EXPECT_NEAR (shown.x + shown.w / 2.0f, 240.0f, 1.0f);
        EXPECT_NEAR (shown.y, 44.0f, 1.0f);

        const auto shot = face.Shot ("hosted-plugin-face-thumbnail");
        const int x = (int) (shown.x + shown.w / 2.0f), windowTop = shot.getHeight() - height;
        const auto at = [&] (float fraction) { return shot.getPixelAt (x, windowTop + (int) (shown.y + fraction * shown.h)); };
        EXPECT_GT (at (0.25f).getRed(), 200);
        EXPECT_LT (at (0.25f).getGreen(), 60);
        EXPECT_GT (at (0.64f).getGreen(), 200);
        EXPECT_LT (at (0.64f).getRed(), 60);
        EXPECT_LT (at (0.9f).getRed(), 200);
        EXPECT_LT (at (0.9f).getGreen(), 200);
    }

    // Clicked in a loop of the test's own once the window, whose thread drew the face, is gone.
    ViewComponent component;
    module.renderLoop = &component;
    module.Render ({ 0.0f, 0.0f, (float) width, (float) height }, Gesture::Click (240, 86), component);
    EXPECT_EQ (api.commands, (std::vector<std::pair<int, int>> { { host, InterfaceCommandKind::showPluginWindow } }));
    file.deleteFile();
}
