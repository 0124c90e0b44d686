/*
 * Follows a MIDI output module from the choice of a destination to the messages that arrive there,
 * with a fake device service in place of real ports. The modules of one OutputRig share its engine
 * and its pool of ports, so opening, sharing and leaving a port can be watched from outside. Block
 * runs one module for one frame; the result is read from the host track through TakeHostMidi or
 * from the sent list of a fake port, which keeps growing over the test. Setup messages go out with
 * a module's first block, so tests either send an empty frame first or allow for them.
 */
#include "modules/framework/AudioBlock.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "modules/midi/MIDIOutputModule.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/midi/MidiModuleRig.h"

#include <gtest/gtest.h>

namespace
{
    juce::MidiDeviceInfo Device (const char* name, const char* identifier) { return { name, identifier }; }

    struct OutputRig
    {
        explicit OutputRig (bool standalone = false, const LoadData* state = nullptr)
        {
            // The observer has to be in place before Make, because a standalone module opens its
            // port, and reports it, while it is being constructed.
            engine.AddObserver (&notifications);
            Make (standalone, state);
        }

        ~OutputRig()
        {
            // Members are destroyed only after this body has run, so without the explicit clear
            // the modules would outlive the removal of their observer.
            modules.clear();
            engine.RemoveObserver (&notifications);
        }

        MIDIOutputModule& Make (bool standalone, const LoadData* state = nullptr)
        {
            modules.push_back (std::make_unique<MIDIOutputModule> (api, engine, juce::PluginDescription {}, ports,
                                                                   standalone, state));
            // The reference stays valid when more modules are added, since the vector moves only
            // the pointers.
            return *modules.back();
        }

        MIDIOutputModule& Module (size_t i = 0) { return *modules[i]; }

        void Block (SkelmorFrame frame, size_t i = 0)
        {
            AudioBlock block (AudioBlock::stereo, 128);
            block.GetStereo();
            Module (i).ProcessNotes (&frame);
            Module (i).Process (&block, &frame, nullptr);
        }

        // The host track's MIDI since the last call.
        std::vector<Bytes> TakeHostMidi()
        {
            // The drain has to come before the read, as it brings the waiting messages into the
            // engine's output. Clearing that buffer afterwards keeps them out of the next call's
            // result.
            engine.DrainMidiOutput (juce::MidiBuffer {});
            auto events = EventsOf (engine.GetMidiOutput());
            engine.GetMidiOutput().clear();
            return events;
        }

        SourceModuleAPI api;
        SkelmorEngine engine;
        NotifyLog notifications;
        FakeMidiDeviceService service;
        MidiOutputPorts ports { service };
        std::vector<std::unique_ptr<MIDIOutputModule>> modules;
    };

    SkelmorFrame OneVoice (int32_t nid, float pitch, int32_t string)
    {
        SkelmorFrame frame;
        frame.voices[frame.count++] = MakeVoice (nid, pitch, string);
        return frame;
    }

    // Gives -1 for a text that is not listed, which the standalone test uses to show that the host
    // track is not on offer.
    int32_t ItemIndex (MIDIOutputModule& module, const std::string& text)
    {
        for (int32_t i = 0; i < module.GetItemCount(); ++i)
            if (module.GetItemText (i) == text)
                return i;
        return -1;
    }
}

TEST (MIDIOutputModule, APluginStartsOnTheHostTrack)
{
    OutputRig rig;
    auto& module = rig.Module();
    EXPECT_EQ (module.GetShownName(), "Direct MIDI output");
    EXPECT_EQ (module.GetItemText (module.CurrentDeviceItem()), "Direct MIDI output");
    EXPECT_EQ (module.GetItemText (0), "No MIDI output");
    EXPECT_EQ (module.GetItemText (2), "Tavrel Virtual Output");

    rig.Block ({});
    const auto setUp = rig.TakeHostMidi();
    // The count matches an MPE zone setup: 9 + 9 channel resets and 5 parameter settings of 3
    // messages each, 33 in all.
    EXPECT_EQ (setUp.size(), 33u) << Describe (setUp);
    rig.Block (OneVoice (1, 52.0f, 1));
    const auto notes = NoteEvents (rig.TakeHostMidi());
    ASSERT_FALSE (notes.empty());
    EXPECT_EQ (notes.back()[0], 0x95);
    EXPECT_EQ (notes.back()[1], 52);
    EXPECT_TRUE (module.IsActive());
    EXPECT_TRUE (rig.service.virtualNames.isEmpty());
}

TEST (MIDIOutputModule, StandaloneOpensTheSharedVirtualPortOnce)
{
    OutputRig rig (true);
    EXPECT_EQ (rig.Module().GetShownName(), "Tavrel Virtual Output");
    EXPECT_EQ (ItemIndex (rig.Module(), "Direct MIDI output"), -1);
    ASSERT_NE (rig.service.virtualPort, nullptr);
    EXPECT_EQ (rig.service.virtualPort->name, "TAVREL OUT");
    EXPECT_TRUE (rig.notifications.texts.contains ("Opening MIDI output: TAVREL OUT"));

    rig.Make (true);
    EXPECT_EQ (rig.service.virtualNames.size(), 1);
    rig.Block (OneVoice (1, 60.0f, 2), 1);
    // The first module has not run a block, so everything on the shared port comes from the
    // second: 33 setup messages and 4 for the note.
    EXPECT_EQ (rig.service.virtualPort->sent.size(), 33u + 4u) << Describe (rig.service.virtualPort->sent);
}

TEST (MIDIOutputModule, ARefusedVirtualPortIsRetriedUnderANumberedName)
{
    OutputRig rig (false);
    rig.service.virtualRefusals = 1;
    rig.Module().ChooseDevice (ItemIndex (rig.Module(), "Tavrel Virtual Output"));
    // The list records attempts, not successes: the refused plain name is first and the numbered
    // one second. The module goes on showing the name of the list item.
    ASSERT_EQ (rig.service.virtualNames.size(), 2);
    EXPECT_TRUE (rig.service.virtualNames[1].startsWith ("TAVREL OUT #"));
    const int number = rig.service.virtualNames[1].fromFirstOccurrenceOf ("#", false, false).getIntValue();
    EXPECT_GE (number, 0);
    EXPECT_LE (number, 124);
    EXPECT_TRUE (rig.notifications.texts.contains ("Error creating virtual MIDI output \"TAVREL OUT\", so randomize name:"));
    EXPECT_TRUE (rig.notifications.texts.contains ("Opening MIDI output: " + rig.service.virtualNames[1]));
    EXPECT_EQ (rig.Module().GetShownName(), "Tavrel Virtual Output");
}

TEST (MIDIOutputModule, ModulesChoosingOneDeviceShareItsOutput)
{
    OutputRig rig;
    rig.service.devices.add (Device ("Synth", "hw:1"));
    rig.Module().RefreshDevices();
    auto& second = rig.Make (false);
    rig.Module().ChooseDevice (ItemIndex (rig.Module(), "Synth"));
    second.ChooseDevice (ItemIndex (second, "Synth"));
    EXPECT_EQ (rig.service.opens, 1);

    // One module leaving must not close the port for the other. The count of opens stays at 1, and
    // the second module's notes still arrive.
    rig.Module().ChooseDevice (0);
    EXPECT_EQ (rig.Module().GetShownName(), "No MIDI output");
    rig.Block ({}, 1);
    rig.Block (OneVoice (1, 60.0f, 2), 1);
    EXPECT_EQ (rig.service.opens, 1);
    EXPECT_FALSE (NoteEvents (rig.service.ports.at ("hw:1")->sent).empty());
}

TEST (MIDIOutputModule, ADeviceThatCannotOpenKeepsTheSelectionAndSendsNothing)
{
    OutputRig rig;
    rig.service.devices.add (Device ("Broken", "hw:2"));
    rig.service.failing.add ("hw:2");
    rig.Module().RefreshDevices();
    rig.Module().OpenDevice ("Broken");
    EXPECT_EQ (rig.api.log, std::vector<std::string> { "Could not open MIDI output: Broken" });
    // The shown name tells what is in effect, the selected name what was asked for. A failed open
    // changes only the second, and the notes do not fall back to the host track.
    EXPECT_EQ (rig.Module().GetShownName(), "No MIDI output");
    EXPECT_EQ (rig.Module().GetSelectedName(), "Broken");

    // A device that is not connected at all is not reported.
    rig.api.log.clear();
    rig.Module().OpenDevice ("Elsewhere");
    EXPECT_TRUE (rig.api.log.empty());
    EXPECT_EQ (rig.Module().GetSelectedName(), "Elsewhere");

    rig.Block (OneVoice (1, 60.0f, 2));
    EXPECT_TRUE (rig.TakeHostMidi().empty());
    EXPECT_FALSE (rig.Module().IsActive());
}

TEST (MIDIOutputModule, ChangingTheDestinationEndsTheNotesOnTheOldOne)
{
    OutputRig rig;
    rig.service.devices.add (Device ("Synth", "hw:1"));
    rig.Module().RefreshDevices();
    rig.Module().OpenDevice ("Synth");
    auto* port = rig.service.ports.at ("hw:1");

    NoteLedger ledger;
    rig.Block ({});
    auto frame = OneVoice (1, 45.0f, 1);
    frame.voices[frame.count++] = MakeVoice (2, 50.0f, 2);
    rig.Block (frame);
    ledger.Add (port->sent);
    ASSERT_EQ (ledger.Sounding(), 2);

    rig.Module().ChooseDevice (0);
    // The position is taken after ChooseDevice, so the note-offs found behind it were sent by the
    // next block and not by the choice itself. Adding only this tail also keeps the ledger from
    // counting the earlier note-ons twice.
    const auto before = port->sent.size();
    for (auto& voice : frame.voices)
        Advance (voice, voice.NewestPitch());
    rig.Block (frame);
    ledger.Add ({ port->sent.begin() + (long) before, port->sent.end() });
    EXPECT_EQ (ledger.Sounding(), 0) << Describe (port->sent);
    EXPECT_EQ (ledger.strayNoteOffs, 0);

    const auto after = port->sent.size();
    rig.Block (frame);
    EXPECT_EQ (port->sent.size(), after);
}

TEST (MIDIOutputModule, ResetAndShutdownLeaveNoNoteHanging)
{
    OutputRig rig;
    rig.Module().OpenDevice ("Tavrel Virtual Output");
    auto* port = rig.service.virtualPort;
    rig.Block ({});
    auto frame = OneVoice (1, 40.0f, 0);
    rig.Block (frame);

    // No block runs between Reset and the check, so Reset itself has to send the note-off.
    rig.Module().Reset();
    NoteLedger ledger;
    ledger.Add (port->sent);
    EXPECT_EQ (ledger.noteOns, 1);
    EXPECT_EQ (ledger.Sounding(), 0);

    // The string still rings: it sounds again only when struck again.
    Advance (frame.voices[0], 40.0f);
    rig.Block (frame);
    frame.voices[frame.count++] = MakeVoice (2, 47.0f, 1);
    rig.Block (frame);
    rig.Module().Shutdown();
    // A second Shutdown must add no note-off, which the stray count below would reveal. The new
    // ledger reads the port's whole history, so it expects two note-ons: one before Reset and one
    // for the new strike.
    rig.Module().Shutdown();
    NoteLedger final;
    final.Add (port->sent);
    EXPECT_EQ (final.noteOns, 2);
    EXPECT_EQ (final.Sounding(), 0) << Describe (port->sent);
    EXPECT_EQ (final.strayNoteOffs, 0);
}

TEST (MIDIOutputModule, StateKeepsFormatChannelBendRangeAndDevice)
{
    ByteBuffer saved;
    {
        OutputRig rig;
        rig.Module().ChooseFormat (midiLegacy);
        rig.Module().ChooseChannel (9);
        rig.Module().ChooseBendRange (2);
        rig.Module().ChoosePressure (2);
        rig.Module().OpenDevice ("Tavrel Virtual Output");
        rig.Module().SaveState (saved, nullptr, false);
    }
    int32_t depth = 0;
    // SaveState writes only the settings, so the enclosing node is added by hand to give the
    // parser a complete tree.
    const auto text = "midi : Output\n{\n" + FormatIndentedText (saved, depth) + "}\n";
    EXPECT_NE (text.find ("mode : legacy"), std::string::npos) << text;
    EXPECT_NE (text.find ("device : \"Tavrel Virtual Output\""), std::string::npos) << text;

    TextTreeParser parser (text.data(), (int32_t) text.size(), nullptr);
    std::unique_ptr<TextTreeNode> root (parser.ParseNode (nullptr));
    ASSERT_NE (root, nullptr) << text;
    LoadData state;
    // The load data holds a bare pointer into the tree that root owns, so root has to stay alive
    // while the module is built from it.
    state.state = root.get();
    OutputRig restored (false, &state);
    auto& module = restored.Module();
    EXPECT_EQ (module.CurrentFormatItem(), midiLegacy);
    EXPECT_EQ (module.CurrentChannelItem(), 9);
    EXPECT_EQ (module.CurrentBendRangeItem(), 2);
    EXPECT_EQ (module.CurrentPressureItem(), 2);
    EXPECT_EQ (module.GetShownName(), "Tavrel Virtual Output");
}

TEST (MIDIOutputModule, ANewDeviceAppearsInTheListWhenTheWatcherSeesIt)
{
    FakeMidiDeviceService service;
    int changes = 0;
    MidiDeviceListWatcher watcher ([&] { return service.GetOutputDevices(); }, [&] { ++changes; }, 100000);
    // Poll is true only when the list differs from the one last seen, so the added device is
    // reported once and the callback runs once.
    EXPECT_FALSE (watcher.Poll());
    service.devices.add (Device ("Keys", "hw:3"));
    EXPECT_TRUE (watcher.Poll());
    EXPECT_FALSE (watcher.Poll());
    EXPECT_EQ (changes, 1);

    OutputRig rig;
    rig.service.devices.add (Device ("Keys", "hw:3"));
    rig.Module().RefreshDevices();
    EXPECT_EQ (rig.Module().GetItemText (rig.Module().GetItemCount() - 1), "Keys");
}
