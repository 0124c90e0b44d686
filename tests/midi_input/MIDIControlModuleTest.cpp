/*
 * These tests run a MIDI control module block by block against fake devices, a recording engine
 * link and a clock that moves only when a test moves it. Messages sent to a fake port, or placed
 * in the host buffer, are taken up by the next block. Their effects then show in the parameter
 * histories, the pending patch step, the recorded patch loads or the learned sources. Some tests
 * write real preference files, which a newly built module reads again, so they delete them at the
 * end.
 */
#include "modules/midi/MIDIControlModule.h"
#include "modules/midi/MIDIControlSettings.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/ByteBuffer.h"
#include "tests/midi_input/MidiInputFakes.h"
#include "common/DataFolder.h"

#include <gtest/gtest.h>

namespace
{
    // The module takes a plain function as its clock, so the time has to live outside the rig.
    // Each new rig sets it back, which keeps tests independent of their order.
    int64_t testNow = 0;
    int64_t TestClock() { return testNow; }

    // Stands in for the engine: it supplies the host's MIDI and keeps the last pending patch step
    // for the test to read.
    class RecordingEngineLink : public MidiControlEngineLink
    {
    public:
        const juce::MidiBuffer* GetHostBlockMidi (std::span<const int>& inserted) override
        {
            inserted = insertedPositions;
            // A null result means that no host block is running; an empty buffer would mean a
            // block without messages.
            return inBlock ? &hostMidi : nullptr;
        }
        void SetPendingPatchStep (int32_t steps) override { pending = steps; }

        juce::MidiBuffer hostMidi;
        std::vector<int> insertedPositions;
        bool inBlock = false;
        int32_t pending = 0;
    };

    // Joins the module to its fakes. The module comes last among the members, so it is destroyed
    // before the service, link and engine it was given.
    struct ControlRig
    {
        explicit ControlRig (bool standalone = true)
        {
            // The clock, the standalone flag and the device list are set before the module is
            // built, since its constructor may already use them.
            testNow = 1'000'000;
            api.standalone = standalone;
            service.AddDevice ("Pedal", "pedal-id");
            service.AddDevice ("Keys", "keys-id");
            module = std::make_unique<MIDIControlModule> (api, engine, service, link, nullptr, &TestClock);
            api.Publish();
        }

        // Replaces the whole routing, so any device routed earlier is dropped. Channel 0 accepts
        // messages on every channel, while 1 to 16 name a single one.
        void Route (const juce::String& name, int channel, bool programChange)
        {
            AbstractMIDIInputModule::InputRouting routing;
            auto& entry = routing.devices[name];
            entry.enabled = true;
            entry.channel = channel;
            entry.programChange = programChange;
            module->Input().SetRouting (std::move (routing));
        }

        // One block after the given milliseconds.
        void Block (int64_t milliseconds = 10)
        {
            // Time moves before Process, so the block sees messages sent since the previous block
            // at the new time. ObserveFrame follows Process, as the second half of the same block.
            testNow += milliseconds;
            SkelmorFrame frame;
            module->Process (nullptr, &frame, nullptr);
            module->ObserveFrame (&frame);
        }

        const std::vector<std::string>& Loads() const { return api.patchLoads; }

        InputModuleAPI api;
        SkelmorEngine engine;
        FakeMidiInputService service;
        RecordingEngineLink link;
        std::unique_ptr<MIDIControlModule> module;
    };

    juce::MidiMessage CC (int channel, int controller, int value)
    {
        return juce::MidiMessage::controllerEvent (channel, controller, value);
    }
}

TEST (MIDIControlModule, NextPedalPressAndQuickReleaseLoadsTheNextPatchOnce)
{
    ControlRig rig;
    rig.Route ("Pedal", 0, false);
    ASSERT_EQ (rig.service.OpenCount ("pedal-id"), 1);
    EXPECT_EQ (rig.service.OpenCount ("keys-id"), 0);

    ASSERT_EQ (rig.service.Send ("pedal-id", CC (1, 15, 127)), 1);
    rig.Block();
    // While the pedal is down the step is only announced as pending; the patch is loaded on
    // release.
    EXPECT_EQ (rig.link.pending, 1);
    EXPECT_TRUE (rig.Loads().empty());
    // The pedal is held for 20 * 20 = 400 ms more, too short for a repeat, so the step stays at
    // +1.
    for (int i = 0; i < 20; ++i)
        rig.Block (20);
    rig.service.Send ("pedal-id", CC (1, 15, 0));
    rig.Block();
    EXPECT_EQ (rig.Loads(), std::vector<std::string> { "+1" });
    EXPECT_EQ (rig.link.pending, 0);
}

TEST (MIDIControlModule, HeldPreviousPedalRepeatsAboutOnceASecond)
{
    ControlRig rig;
    rig.Route ("Pedal", 0, false);
    rig.service.Send ("pedal-id", CC (1, 14, 127));
    rig.Block();
    // After the press, 350 * 10 = 3500 ms pass. The press counts one step and the repeats three
    // more, which gives -4.
    for (int i = 0; i < 350; ++i)
        rig.Block (10);
    EXPECT_EQ (rig.link.pending, -4);
    rig.service.Send ("pedal-id", CC (1, 14, 0));
    rig.Block();
    // The repeats add up to one load of four steps back, not four separate loads.
    EXPECT_EQ (rig.Loads(), std::vector<std::string> { "-4" });
}

TEST (MIDIControlModule, ProgramChangeLoadsTheLastProgramOfTheBlock)
{
    ControlRig rig;
    rig.Route ("Pedal", 0, true);
    rig.service.Send ("pedal-id", juce::MidiMessage::programChange (1, 5));
    // Both program changes fall into one block, so program 5 is never loaded.
    rig.service.Send ("pedal-id", juce::MidiMessage::programChange (1, 7));
    rig.Block();
    EXPECT_EQ (rig.Loads(), std::vector<std::string> { "7" });

    // A device without program changes accepted.
    rig.Route ("Pedal", 0, false);
    rig.service.Send ("pedal-id", juce::MidiMessage::programChange (1, 9));
    rig.Block();
    // The count is still the one load from before: program 9 was ignored.
    EXPECT_EQ (rig.Loads().size(), 1u);
}

TEST (MIDIControlModule, PortsForwardOnlyTheirChannelAndOnlyControlMessages)
{
    ControlRig rig;
    rig.Route ("Pedal", 5, false);
    // Neither message may pass: the first is a controller on the wrong channel, the second a note
    // on the right one.
    rig.service.Send ("pedal-id", CC (6, 3, 127));
    rig.service.Send ("pedal-id", juce::MidiMessage::noteOn (5, 60, (juce::uint8) 100));
    rig.Block();
    // The newest value of a history is its last element.
    EXPECT_EQ (rig.module->GetHistory (3)[MIDIControlModule::historyLength - 1], 0.0f);
    rig.service.Send ("pedal-id", CC (5, 3, 127));
    rig.Block();
    EXPECT_EQ (rig.module->GetHistory (3)[MIDIControlModule::historyLength - 1], 1.0f);
    // Parameter 3 follows controller 3 by default.
    EXPECT_NEAR (EvaluateModulationSource (&rig.api.uiSources[3], 0.0f), 1.0f, 1e-6f);
}

TEST (MIDIControlModule, ArrowKeysAndDigitsStepAndToggleLikePedals)
{
    ControlRig rig;
    // The key goes down in one block, and the following calls arrive 300 ms and 10 ms apart.
    // Together they must produce a single step forward.
    rig.module->ArrowKeys (1, true);
    rig.Block();
    rig.module->ArrowKeys (1, false);
    rig.Block (300);
    rig.module->ArrowKeys (0, false);
    rig.Block();
    EXPECT_EQ (rig.Loads(), std::vector<std::string> { "+1" });

    rig.module->RequestToggle (7);
    rig.Block();
    EXPECT_EQ (rig.module->GetHistory (7)[MIDIControlModule::historyLength - 1], 1.0f);
    // Two requests made before the same block must both be kept: the toggle of 7 is not lost
    // behind that of 0, and it returns 7 to zero.
    rig.module->RequestToggle (0);
    rig.module->RequestToggle (7);
    rig.Block();
    EXPECT_EQ (rig.module->GetHistory (7)[MIDIControlModule::historyLength - 1], 0.0f);
}

TEST (MIDIControlModule, LearningFillsThePatchStepsFirstThenWaitingParameters)
{
    ControlRig rig;
    rig.Route ("Pedal", 0, false);
    // A stored 0 means that the next-patch step waits for a controller.
    rig.module->activeNextPatch.store (0);
    // The first two selectors belong to the patch steps, so parameter 4 sits at index 2 + 4. Entry
    // 0 puts it into learning.
    rig.module->selectors[2 + 4].DoAction (0);
    rig.api.Publish();

    // Controller 0 cannot be learned, because its number is also the mark for waiting. The step
    // still waits afterwards, as the next message shows.
    rig.service.Send ("pedal-id", CC (1, 0, 127));
    rig.Block();
    EXPECT_EQ (rig.module->activeNextPatch.load(), 0);

    rig.service.Send ("pedal-id", CC (1, 40, 64));
    rig.Block();
    EXPECT_EQ (rig.module->activeNextPatch.load(), 40);
    // Controller 40 was used up by the patch step, so parameter 4 goes on waiting for another one.
    EXPECT_EQ (rig.api.uiSources[4].kind, ModulationSource::Scalar);

    rig.service.Send ("pedal-id", CC (1, 41, 64));
    rig.Block();
    EXPECT_EQ (rig.api.uiSources[4].kind, ModulationSource::Controller);
    EXPECT_EQ (rig.api.uiSources[4].linkNumber, 41);
    // Controllers start at entry 3 of a parameter's selector, so controller 41 is shown as entry
    // 44.
    EXPECT_EQ (rig.module->selectors[2 + 4].Current(), 41 + 3);
}

TEST (MIDIControlModule, LatchedSourceFlipsOnEachRise)
{
    ControlRig rig;
    rig.Route ("Pedal", 0, false);
    // The second argument asks for a latch. The latched value is read from history 128 + 7, apart
    // from the plain value in history 7.
    rig.api.uiSources[2] = rig.module->ControllerSource (7, true);

    const int values[] = { 0, 100, 0, 100 };
    // The first rise to 100 switches on, the fall to 0 holds 1, and the second rise switches off
    // again.
    const float expected[] = { 0.0f, 1.0f, 1.0f, 0.0f };
    for (int i = 0; i < 4; ++i)
    {
        rig.service.Send ("pedal-id", CC (1, 7, values[i]));
        rig.Block();
        EXPECT_EQ (rig.module->GetHistory (128 + 7)[MIDIControlModule::historyLength - 1], expected[i]) << i;
    }
    // Picking another controller keeps the latch.
    rig.module->selectors[2 + 2].DoAction (3 + 9);
    EXPECT_EQ (rig.api.uiSources[2].mode, 2);
    EXPECT_EQ (rig.api.uiSources[2].linkNumber, 9);
}

TEST (MIDIControlModule, HostMidiControlsParametersOnlyWhenTheDawPortIsChosen)
{
    ControlRig rig (false);
    rig.link.inBlock = true;
    rig.link.hostMidi.addEvent (CC (1, 2, 127), 0);
    rig.link.hostMidi.addEvent (juce::MidiMessage::programChange (1, 12), 1);
    rig.Block();
    // The host delivers its messages already, but without the DAW port in the routing they have no
    // effect.
    EXPECT_EQ (rig.module->GetHistory (1)[MIDIControlModule::historyLength - 1], 0.0f);

    rig.Route (AbstractMIDIInputModule::hostPortName, 0, true);
    // The DAW port is served through the engine link, so choosing it opens no MIDI device.
    EXPECT_EQ (rig.service.opened.size(), 0u);
    rig.Block();
    // Controller 2 addresses parameter 1, which follows controller 1.
    EXPECT_EQ (rig.module->GetHistory (1)[MIDIControlModule::historyLength - 1], 1.0f);
    EXPECT_EQ (rig.Loads(), std::vector<std::string> { "12" });
}

TEST (MIDIControlModule, StateKeepsSourcesAndPreferencesKeepTheRouting)
{
    std::string saved;
    {
        ControlRig rig;
        rig.Route ("Keys", 4, true);
        // Parameter 0 is left waiting for a controller, which must not be saved: the text has no
        // cc1 entry. Saved names count from 1, so parameter 1 becomes pressure2 and parameter 2
        // becomes cc3.
        rig.module->selectors[2].DoAction (0);
        rig.module->selectors[3].DoAction (2);
        // Selector 1 is the next-patch step, with the same offset of 3, so this picks controller
        // 30. It goes to the preferences, not to the state.
        rig.module->selectors[1].DoAction (3 + 30);
        ByteBuffer writer;
        ASSERT_TRUE (rig.module->SaveSettings (writer));
        int32_t depth = 0;
        saved = FormatIndentedText (writer, depth);
        EXPECT_EQ (saved.find ("cc1 :"), std::string::npos);
        EXPECT_NE (saved.find ("pressure2 : PressureModulation"), std::string::npos);
        EXPECT_NE (saved.find ("cc3 : Modulation"), std::string::npos) << saved;
        EXPECT_TRUE (rig.api.messages.empty());
    }

    const auto file = DataFolderFile ("").getChildFile ("Preferences/midicontrol.txt");
    ASSERT_TRUE (file.existsAsFile());
    const auto preferences = ParseMIDIControlSettings (file.loadFileAsString().toRawUTF8(),
                                                       (int32_t) file.loadFileAsString().getNumBytesAsUTF8());
    EXPECT_EQ (preferences.nextPatchCC, 30);

    // No state has been loaded yet, so the controller number and the open device come from the
    // preferences file alone.
    ControlRig rig;
    EXPECT_EQ (rig.module->activeNextPatch.load(), 30);
    EXPECT_EQ (rig.service.OpenCount ("keys-id"), 1);
    const auto routing = rig.module->Input().GetPublishedRouting();
    EXPECT_EQ (routing->devices.at ("Keys").channel, 4);

    const ParsedState parsed (saved);
    ASSERT_NE (parsed.root, nullptr);
    // A parameter waiting to learn must give way to the source found in the state.
    rig.api.uiSources[1] = MIDIControlModule::LearnSource();
    ASSERT_TRUE (rig.module->LoadState (parsed.data));
    // The state says nothing about parameter 0, which still follows a controller after loading.
    EXPECT_EQ (rig.api.uiSources[0].kind, ModulationSource::Controller);
    EXPECT_EQ (rig.api.uiSources[1].kind, ModulationSource::Pressure);
    EXPECT_EQ (rig.api.uiSources[2].linkNumber, 2);
    // A file left behind would give the next standalone rig controller 30 and the Keys device
    // instead of the defaults.
    file.deleteFile();
}

TEST (MIDIControlModule, DeviceChoicesResolvePortsSharingOneName)
{
    ControlRig rig;
    // A second port with an equal name but another id. The selector lists it separately, since
    // entries stand for ports and not for names.
    rig.service.AddDevice ("Pedal", "pedal-2");
    rig.module->Input().UpdatePorts();
    auto& selector = rig.module->Input().deviceSelector;
    EXPECT_EQ (selector.ItemText (2), "Pedal");
    EXPECT_EQ (selector.Current(), 0);

    // Choosing by name opens both ports called Pedal. The selector then shows entry 1, not the
    // entry that was chosen.
    selector.DoAction (2);
    EXPECT_EQ (rig.service.OpenCount ("pedal-id"), 1);
    EXPECT_EQ (rig.service.OpenCount ("pedal-2"), 1);
    EXPECT_EQ (rig.module->Input().GetPublishedRouting()->devices.at ("Pedal").portIds.size(), 2u);
    EXPECT_EQ (selector.Current(), 1);

    // One port remains, so the selector can name it again: pedal-2 is the third device, and the
    // devices start at entry 2, which makes 4.
    rig.module->Input().ChangeDeviceSettings ({ false, "Pedal", -1 });
    // The first listened port of the name goes; the names are Pedal, Keys, Pedal.
    EXPECT_EQ (rig.service.OpenCount ("pedal-id"), 0);
    EXPECT_EQ (rig.service.OpenCount ("pedal-2"), 1);
    EXPECT_EQ (selector.Current(), 4);

    selector.DoAction (1);
    EXPECT_EQ (selector.Current(), 1);
    // Entry 1 listens to all three ports, and entry 0 closes them again.
    EXPECT_EQ (rig.service.live.size(), 3u);
    selector.DoAction (0);
    EXPECT_EQ (selector.Current(), 0);
    EXPECT_TRUE (rig.service.live.empty());
}

TEST (MIDIControlModule, InsideAHostUnchangedSettingsAreWrittenOnce)
{
    ControlRig rig (false);
    // Inside a host the preferences have a file of their own, separate from the standalone one.
    const auto file = DataFolderFile ("").getChildFile ("Preferences/midicontroldaw.txt");
    ByteBuffer writer;
    rig.module->SaveSettings (writer);
    EXPECT_FALSE (file.exists());

    rig.module->Input().ChangeDeviceSettings ({ true, "Keys", 2 });
    rig.module->SaveSettings (writer);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().contains ("channel : 2"));
    // Deleting the file makes a second write visible: the settings have not changed since the last
    // save, so the file must not come back.
    ASSERT_TRUE (file.deleteFile());
    rig.module->SaveSettings (writer);
    EXPECT_FALSE (file.exists());

    // A changed patch controller counts as a change too, not only a changed routing.
    rig.module->activePrevPatch.store (3);
    rig.module->SaveSettings (writer);
    EXPECT_EQ (LoadMIDIControlSettings (false).prevPatchCC, 3);
    file.deleteFile();
}

// A patch's controller curves come from outside: numbers beyond what the curve can use, infinities included, are held
// to its range, and nan falls back to the default, so neither reaches the evaluation nor the next save.
TEST (MIDIControlModule, StateCurveValuesStayWithinTheirRange)
{
    ControlRig rig;
    // Infinity and 2147483648 are held to 1, and -2147483648 to -1. In the second entry, -0.5 is
    // raised to 0, nan gives the default ceiling of 0.5, and 0.25 is in range and passes
    // unchanged.
    const ParsedState parsed ("cc1 : Modulation\n{\n   cc : 64\n   floor : inf\n   ceil : 2147483648\n"
                              "   curve : -2147483648\n}\n"
                              "strike2 : StrikeModulation\n{\n   floor : -0.5\n   ceil : nan\n   curve : 0.25\n}\n");
    ASSERT_NE (parsed.root, nullptr);
    ASSERT_TRUE (rig.module->LoadState (parsed.data));

    const auto& controller = rig.api.uiSources[0];
    EXPECT_EQ (controller.kind, ModulationSource::Controller);
    EXPECT_EQ (controller.floor, 1.0f);
    EXPECT_EQ (controller.ceil, 1.0f);
    EXPECT_EQ (controller.curve, -1.0f);
    const auto& strike = rig.api.uiSources[1];
    EXPECT_EQ (strike.kind, ModulationSource::Strike);
    EXPECT_EQ (strike.floor, 0.0f);
    EXPECT_EQ (strike.ceil, 0.5f);
    EXPECT_EQ (strike.curve, 0.25f);

    ByteBuffer writer;
    ASSERT_TRUE (rig.module->SaveSettings (writer));
    int32_t depth = 0;
    const auto saved = FormatIndentedText (writer, depth);
    // The saved text must contain the held values, so loading it again starts from usable numbers.
    for (const char* unwanted : { "inf", "nan", "2147483648" })
        EXPECT_EQ (saved.find (unwanted), std::string::npos) << unwanted << " in\n" << saved;
}
