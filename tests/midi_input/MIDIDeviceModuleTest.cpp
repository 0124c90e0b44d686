/*
 * These tests send MIDI through fake ports into a module that adds played notes to a frame of
 * already tracked voices. A test selects a device, sends messages, and runs a block that returns
 * the combined frame. Controller messages take the same path but end up in parameter sources,
 * which can also learn their controller. Device selection, restoring of saved state and freedom
 * from allocations are checked as well.
 */
#include "modules/midi/MIDIDeviceModule.h"
#include "state/ByteBuffer.h"
#include "tests/midi_input/MidiInputFakes.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

namespace
{
    // Offers three ports: an ordinary one, one of the program's own that must stay hidden, and one
    // whose name merely contains such a name. The module is declared last, so it is destroyed
    // before the service.
    struct DeviceRig
    {
        DeviceRig()
        {
            service.AddDevice ("Keyboard", "kb-id");
            service.AddDevice ("tavrel out", "own-id");
            service.AddDevice ("My Quillet Box", "box-id");
            module = std::make_unique<MIDIDeviceModule> (api, service, nullptr);
            api.Publish();
        }

        // Runs both halves of a block in order. The returned frame holds the result, so tests read
        // it and not the frame they passed in.
        SkelmorFrame* Block (SkelmorFrame& tracked)
        {
            auto* out = module->ProcessNotes (&tracked);
            module->ObserveFrame (out);
            return out;
        }

        // The assertion requires that exactly one listener receives the message, so Keyboard must
        // be selected first. On failure it leaves only this helper, and the calling test goes on.
        void Send (const juce::MidiMessage& message) { ASSERT_EQ (service.Send ("kb-id", message), 1); }

        InputModuleAPI api;
        FakeMidiInputService service;
        std::unique_ptr<MIDIDeviceModule> module;
    };

    // The ids start at 500 and the keys at 40, which makes these voices easy to tell from played
    // ones. An age of 1 marks them as just begun.
    SkelmorFrame TrackedFrame (int voices)
    {
        SkelmorFrame frame;
        for (int i = 0; i < voices; ++i)
        {
            InitVoice (frame.voices[i], 500 + i, 40 + i, false, i, 40.0f + i, 80.0f, 1.0f);
            frame.voices[i].age = 1;
        }
        frame.count = voices;
        return frame;
    }

    juce::MidiMessage NoteOn (int channel, int key, int velocity)
    {
        return juce::MidiMessage::noteOn (channel, key, (juce::uint8) velocity);
    }
}

TEST (MIDIDeviceModule, DeviceListSkipsOwnPortsAndOpensTheChosenDevice)
{
    DeviceRig rig;
    EXPECT_EQ (rig.module->GetDeviceNames(),
               (std::vector<std::string> { "No MIDI Controller", "Keyboard", "My Quillet Box", "Any MIDI Controller" }));
    EXPECT_EQ (rig.module->deviceSelector.Current(), 0);

    rig.module->deviceSelector.DoAction (1);
    EXPECT_EQ (rig.service.OpenCount ("kb-id"), 1);
    EXPECT_EQ (rig.module->deviceSelector.Current(), 1);

    // A name that contains an own port name is offered but never opened by name.
    rig.module->deviceSelector.DoAction (2);
    EXPECT_EQ (rig.service.live.size(), 0u);

    // Any controller opens the box that could not be opened by name, but still leaves the own port
    // closed.
    rig.module->deviceSelector.DoAction (3);
    EXPECT_EQ (rig.service.OpenCount ("kb-id"), 1);
    EXPECT_EQ (rig.service.OpenCount ("box-id"), 1);
    EXPECT_EQ (rig.service.OpenCount ("own-id"), 0);
}

TEST (MIDIDeviceModule, NotesFromTheDeviceJoinTheTrackedFrame)
{
    DeviceRig rig;
    rig.module->SelectDevice ("Keyboard");
    auto tracked = TrackedFrame (2);

    rig.Send (NoteOn (1, 60, 100));
    rig.Send (NoteOn (2, 64, 90));
    const auto* out = rig.Block (tracked);
    // The two tracked voices keep the front places and the played notes follow in the order they
    // were sent.
    ASSERT_EQ (out->count, 4);
    EXPECT_EQ (out->voices[0].nid, 500);
    EXPECT_EQ (out->voices[1].nid, 501);
    EXPECT_EQ (out->voices[2].key, 60);
    EXPECT_EQ (out->voices[2].age, 1);
    // A played note belongs to no string, hence -1.
    EXPECT_EQ (out->voices[2].string, -1);
    EXPECT_FLOAT_EQ (out->voices[2].strike, 100.0f);
    EXPECT_FLOAT_EQ (out->voices[2].NewestPitch(), 60.0f);
    EXPECT_FLOAT_EQ (out->voices[3].NewestPressure(), 90.0f);
    const int32_t firstId = out->voices[2].nid;

    // A note-off on another channel still ends the voice; a repeated note-on restarts with a new id.
    rig.Send (juce::MidiMessage::noteOff (5, 64));
    rig.Send (NoteOn (1, 60, 50));
    out = rig.Block (tracked);
    // Key 64 has ended and key 60 has restarted, which leaves two tracked voices and one played
    // voice.
    ASSERT_EQ (out->count, 3);
    EXPECT_EQ (out->voices[2].key, 60);
    EXPECT_NE (out->voices[2].nid, firstId);

    // Two note-ons and one note-off in one block leave no voice; notes 0 and 1 start none.
    rig.Send (NoteOn (1, 70, 10));
    rig.Send (NoteOn (1, 70, 20));
    // A note-on with velocity 0 counts as a note-off. The same message for key 60 below ends the
    // last played voice, so only the two tracked ones remain.
    rig.Send (NoteOn (1, 70, 0));
    rig.Send (NoteOn (1, 1, 20));
    rig.Send (NoteOn (1, 60, 0));
    out = rig.Block (tracked);
    EXPECT_EQ (out->count, 2);
}

TEST (MIDIDeviceModule, AudioPathAllocatesNothing)
{
    DeviceRig rig;
    rig.module->SelectDevice ("Keyboard");
    auto tracked = TrackedFrame (3);
    // One block runs before counting starts, so that setup on first use is not measured.
    rig.Block (tracked);
    rig.Send (NoteOn (1, 62, 100));
    rig.Send (juce::MidiMessage::controllerEvent (1, 7, 99));
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audio;
        // The first block takes in the note and the controller; the second carries the sounding
        // note on without new messages.
        rig.Block (tracked);
        rig.Block (tracked);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

TEST (MIDIDeviceModule, ControllersDriveParametersAndTheLowestWaitingOneLearns)
{
    DeviceRig rig;
    rig.module->SelectDevice ("Keyboard");
    SkelmorFrame empty;

    rig.Send (juce::MidiMessage::controllerEvent (1, 64, 127));
    rig.Block (empty);
    // Parameter 0 follows controller 64 unless told otherwise, and the full value 127 becomes 1.
    EXPECT_NEAR (EvaluateModulationSource (&rig.api.uiSources[0], 0.0f), 1.0f, 1e-6f);

    // Parameter 2 is set waiting before parameter 1, so the result shows that the lower index wins
    // and not the earlier request.
    rig.module->ccSelectors[2].DoAction (0);
    rig.module->ccSelectors[1].DoAction (0);
    rig.api.Publish();
    // Controller 0 is not accepted for learning, and parameter 1 goes on waiting.
    rig.Send (juce::MidiMessage::controllerEvent (1, 0, 127));
    rig.Block (empty);
    EXPECT_EQ (rig.api.uiSources[1].kind, ModulationSource::Scalar);

    rig.Send (juce::MidiMessage::controllerEvent (1, 7, 10));
    rig.Block (empty);
    EXPECT_EQ (rig.api.uiSources[1].kind, ModulationSource::Controller);
    EXPECT_EQ (rig.api.uiSources[1].linkNumber, 7);
    EXPECT_EQ (rig.api.uiSources[2].kind, ModulationSource::Scalar);
    // Publishing passes on that parameter 1 has finished learning. The next message can then go to
    // parameter 2, even though it comes from the same controller 7.
    rig.api.Publish();
    rig.Send (juce::MidiMessage::controllerEvent (1, 7, 11));
    rig.Block (empty);
    // Here the selector entry equals the controller number, with entry 0 kept for learning.
    EXPECT_EQ (rig.module->ccSelectors[2].Current(), 7);
}

TEST (MIDIDeviceModule, SavedStateRestoresDeviceAndControllers)
{
    std::string saved;
    {
        DeviceRig rig;
        rig.module->SelectDevice ("Keyboard");
        // The latch is saved as the number 2 and read back into the mode of the source.
        rig.api.uiSources[1] = rig.module->ControllerSource (1, true);
        ByteBuffer writer;
        rig.module->SaveSettings (writer);
        int32_t depth = 0;
        saved = FormatIndentedText (writer, depth);
    }
    EXPECT_NE (saved.find ("device : \"Keyboard\""), std::string::npos);
    EXPECT_NE (saved.find ("latch : 2"), std::string::npos);

    const ParsedState parsed (saved);
    ASSERT_NE (parsed.root, nullptr);

    InputModuleAPI api;
    FakeMidiInputService service;
    // The device must exist before the module is built, because the constructor opens the device
    // named in the state.
    service.AddDevice ("Keyboard", "kb-id");
    MIDIDeviceModule module (api, service, &parsed.data);
    EXPECT_EQ (module.GetDeviceName(), "Keyboard");
    EXPECT_EQ (service.OpenCount ("kb-id"), 1);
    // Parameter 0 was not changed before saving and still has its controller 64.
    EXPECT_EQ (api.uiSources[0].linkNumber, 64);
    EXPECT_EQ (api.uiSources[1].mode, 2);
    EXPECT_EQ (api.uiSources[1].linkNumber, 1);
}
