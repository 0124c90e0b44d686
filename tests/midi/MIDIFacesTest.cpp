#include "modules/hosted/ExternalVSTProcessor.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "modules/midi/MIDIOutputModule.h"
#include "modules/midi/MIDITroubleshootModule.h"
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

    // The face's API, keeping the one-off status texts.
    class MidiFaceAPI : public FaceModuleAPI
    {
    public:
        MidiFaceAPI() : FaceModuleAPI (host) {}
        void PostStatusText (const std::string& text) override { posted.push_back (text); }
        std::vector<std::string> posted;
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

        // The format reel: x 10..115, y 48..88, rows of 13 pixels; MPE is item 2, two rows down is legacy.
        ASSERT_TRUE (Spin (face, 62, 68, 30));
        EXPECT_EQ (module.GetProcessor()->format.load(), midiLegacy);
        EXPECT_TRUE (Drawn (face, module.channelReel));
        // The channel reel below it: one row up is channel 2.
        ASSERT_TRUE (Spin (face, 62, 112, -15));
        EXPECT_EQ (module.GetProcessor()->channel.load(), 2);
        // The destination reel: x 130..350, y 48..132, rows of 28 pixels; the virtual port is item 1, two rows up is
        // "Synth B".
        ASSERT_TRUE (Spin (face, 240, 90, -60));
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

// A click on the destination reel opens the whole list of destinations over the screen; the host track's item reads
// as where its MIDI goes.
TEST (MIDIOutputFace, AClickOnTheDestinationReelOpensItsList)
{
    OutputFace rig;
    auto& module = rig.Module();
    class Component : public RenderComponent
    {
    public:
        Component() : RenderComponent (nullptr) {}
    } component;
    module.renderLoop = &component;
    const Sprite panel { 0.0f, 0.0f, (float) width, (float) height };
    module.Render (panel, Gesture::Click (240, 90), component);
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

    // The reel shows "No MIDI output", item 0; "Synth A" is two rows up.
    EXPECT_EQ (module.GetShownName(), MIDIOutputModule::noOutputItem);
    ASSERT_TRUE (Spin (face, 240, 90, -60));
    EXPECT_EQ (module.GetShownName(), "Synth A");
    EXPECT_FALSE (module.OpenFailed());
    EXPECT_FALSE (Drawn (face, module.failureLine.texture));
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
