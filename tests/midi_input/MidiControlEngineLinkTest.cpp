/*
 * Runs a MIDI Control module inside a real engine and checks which events of a host block reach
 * it. EngineRig puts a one-module chain into the engine, and its Block call hands ProcessBlock the
 * host's events together with the positions of those the plug-in inserted. The chain then
 * processes the module and lets it observe the same frame. Results are read back as the newest
 * history value of a controller and as the patch loads the fake API records. Where a test routes
 * the host port, it does so before the block runs.
 */
#include "modules/midi/MIDIControlModule.h"
#include "modules/midi/MidiControlEngineLink.h"
#include "shell/engine/SkelmorEngine.h"
#include "tests/midi_input/MidiInputFakes.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

namespace
{
    // The rack as the engine runs it: one MIDI Control module in the chain.
    class ControlChain final : public SkelmorActor
    {
    public:
        explicit ControlChain (MIDIControlModule& controlModule) : module (controlModule) {}

        int32_t Process (AudioBlock&, StereoBuffer&, int32_t, const ControlChanges&, juce::AudioPlayHead*, float,
                         int32_t, int32_t, int64_t, int64_t, int32_t) override
        {
            // Both calls share one frame and keep this order, so what the module observes is the
            // frame it has just processed.
            module.Process (nullptr, &frame, nullptr);
            module.ObserveFrame (&frame);
            return 1;
        }

        MIDIControlModule& module;
        SkelmorFrame frame;
    };

    struct EngineRig
    {
        EngineRig()
        {
            engine.processingSampleRate = 48000;
            engine.AddChild (chain);
            api.Publish();
            output.count = 128;
        }

        void RouteHost (int channel, bool programChange)
        {
            AbstractMIDIInputModule::InputRouting routing;
            // The routing is built from nothing on each call, so a second RouteHost carries over
            // no device or flag from the first.
            auto& entry = routing.devices[AbstractMIDIInputModule::hostPortName];
            entry.enabled = true;
            entry.channel = channel;
            entry.programChange = programChange;
            module.Input().SetRouting (std::move (routing));
        }

        void Block (const juce::MidiBuffer& midi, std::span<const int> inserted)
        {
            engine.ProcessBlock (input, output, -1, {}, nullptr, -1, -1, -1, { &midi, inserted });
        }

        float Newest (int controller) const
        {
            // History runs from oldest to newest, which puts the latest value in the last slot.
            return module.GetHistory (controller)[MIDIControlModule::historyLength - 1];
        }

        const std::vector<std::string>& Loads() const { return api.patchLoads; }

        // Has to stay ahead of insideHost and module. Members are initialised in declaration
        // order, and the comma expression in insideHost clears api.standalone before module is
        // constructed with this api.
        InputModuleAPI api;
        // The plug-in build, decided before the module is made.
        const bool insideHost = (api.standalone = false, true);
        FakeMidiInputService service;
        SkelmorEngine engine;
        EngineMidiControlLink link { engine };
        MIDIControlModule module { api, engine, service, link, nullptr };
        // Declared after module because the chain keeps a reference to it.
        std::shared_ptr<ControlChain> chain = std::make_shared<ControlChain> (module);
        AudioBlock input { AudioBlock::mono, 128 };
        StereoBuffer output;
    };

    juce::MidiMessage ControlChange (int channel, int controller, int value)
    {
        return juce::MidiMessage::controllerEvent (channel, controller, value);
    }
}

TEST (MidiControlEngineLink, HostMidiOfTheBlockReachesTheModuleOnlyWhileTheBlockRuns)
{
    EngineRig rig;
    rig.RouteHost (5, false);

    juce::MidiBuffer midi;
    // Host parameter 2 as the plug-in inserted it: it passes whatever the channel.
    midi.addEvent (ControlChange (1, 2, 127), 0);
    // The host's own events on a channel the routing does not listen to.
    midi.addEvent (ControlChange (1, 3, 127), 0);
    // This channel matches the routing, so the change passes without an inserted mark.
    midi.addEvent (ControlChange (5, 4, 127), 1);
    midi.addEvent (juce::MidiMessage::programChange (5, 9), 2);
    // Position 0 means the first event, not sample 0: controller 3 also sits at sample 0, yet it
    // has to stay out.
    const int inserted[] = { 0 };
    AudioThreadAllocations::Reset();
    {
        const AudioThreadAllocations::ScopedAudioThread audioThread;
        rig.Block (midi, inserted);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);

    // Controller c drives parameter c - 1, and parameters 1, 2 and 3 follow controllers 1, 2 and 3.
    EXPECT_EQ (rig.Newest (1), 1.0f);
    // Controller 3 came in on channel 1 while the routing listens to channel 5, so parameter 2
    // keeps its 0.
    EXPECT_EQ (rig.Newest (2), 0.0f);
    EXPECT_EQ (rig.Newest (3), 1.0f);
    // The program change was on the routed channel 5, but the routing has program changes switched
    // off.
    EXPECT_TRUE (rig.Loads().empty());
    // The buffer belongs to the caller, so the engine must hold no pointer to it once the block is
    // over.
    EXPECT_EQ (rig.engine.GetHostBlockMidi().midi, nullptr);
    EXPECT_TRUE (rig.engine.GetHostBlockMidi().insertedPositions.empty());

    // Without the inserted mark the same change is the host's own and stays out.
    juce::MidiBuffer again;
    again.addEvent (ControlChange (1, 6, 127), 0);
    rig.Block (again, {});
    EXPECT_EQ (rig.Newest (5), 0.0f);

    // Routed, the program change asks for the load as a value, still without allocating.
    rig.RouteHost (0, true);
    AudioThreadAllocations::Reset();
    {
        const AudioThreadAllocations::ScopedAudioThread audioThread;
        rig.Block (midi, inserted);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    // Channel 0 listens to every channel, so controller 3 on channel 1, refused in the first
    // block, now sets parameter 2.
    EXPECT_EQ (rig.Newest (2), 1.0f);
    EXPECT_EQ (rig.Loads(), std::vector<std::string> { "9" });
}

TEST (MidiControlEngineLink, NothingIsReadWithoutTheDawPortAndStepsReachTheEngine)
{
    EngineRig rig;
    juce::MidiBuffer midi;
    midi.addEvent (ControlChange (1, 2, 127), 0);
    midi.addEvent (juce::MidiMessage::programChange (1, 3), 1);
    const int inserted[] = { 0 };
    rig.Block (midi, inserted);
    // An inserted mark does not get past a host port that is not routed: controller 2 would have
    // set parameter 1.
    EXPECT_EQ (rig.Newest (1), 0.0f);
    EXPECT_TRUE (rig.Loads().empty());

    rig.module.ArrowKeys (1, true);
    rig.Block ({}, {});
    // With the key down, the block leaves the step waiting in the engine. The block after the
    // release has to clear it again, with exactly one load of "+1" on record.
    EXPECT_EQ (rig.engine.pendingPatchStep.load(), 1);
    rig.module.ArrowKeys (0, false);
    // Made before the counter is reset, so that constructing the buffer is not part of the count.
    const juce::MidiBuffer none;
    AudioThreadAllocations::Reset();
    {
        const AudioThreadAllocations::ScopedAudioThread audioThread;
        rig.Block (none, {});
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_EQ (rig.engine.pendingPatchStep.load(), 0);
    EXPECT_EQ (rig.Loads(), std::vector<std::string> { "+1" });
}
