/*
 * Runs a hosted plug-in module around a fake plug-in whose output is known in advance, and
 * compares audio, MIDI, parameter changes and saved state with worked-out values. HostedRig builds
 * the processor, prepares the module at 48000 Hz for 128-sample blocks and keeps a pointer to the
 * fake. Tests then hand over blocks through Deliver, or call ProcessNotes and then Process with
 * the same frame where voices matter. What the plug-in was given is read from the fake, what the
 * module made of the answer from the block. The save tests turn one rig's state into text and
 * build a second rig from it.
 */
#include "modules/framework/AudioBlock.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "state/ArchiveFileTree.h"
#include "tests/hosted/FakePluginInstance.h"
#include "tests/hosted/HostedTestRig.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

namespace
{
    // The number shows up in saved state: the archive test expects the chunk under "plugin 7.bin".
    constexpr PluginHostID slotId = 7;

    struct HostedRig
    {
        // The plugin pointer is read in the initialiser list, before the body moves made into the
        // processor; read after the move it would be null. A state, if given, is handed over at
        // creation, so it is applied before any block runs.
        explicit HostedRig (std::unique_ptr<FakePluginInstance> made, const LoadData* state = nullptr)
            : plugin (made.get())
        {
            processor = CreateExternalVSTProcessor (api, engine, slotId, juce::PluginDescription {}, std::move (made),
                                                    "", state);
            // The block length must match the 128 samples that StereoBlock and the mono test use.
            Module().Prepare (false, 48000, 128);
        }

        HostedRig (int inputs, int outputs, int programs = 0, bool midiEffect = false)
            : HostedRig (std::make_unique<FakePluginInstance> (inputs, outputs, programs, midiEffect))
        {
        }

        ExternalVSTModule& Module() { return *processor->GetExternalModule(); }

        // The mix goes into the API's parameter table, not to the module itself, and shows in the
        // next block. Tests that never call this expect the plug-in's output alone, the same
        // result as a mix of 1.
        void SetMix (float mix) { StoreModulationValue (api.table[AbstractMIDIOutputModule::enableParameter], mix); }

        // Sends one block with no incoming MIDI. The echo is cleared first, so whatever it holds
        // afterwards comes from this block.
        void Deliver (AudioBlock& block, const SkelmorFrame& frame = {})
        {
            echo.clear();
            Module().DeliverMidi (&block, frame, juce::MidiBuffer {}, echo);
        }

        // The API and engine are passed to the processor and stand before it here, so they are
        // destroyed after it.
        MessageModuleAPI api;
        SkelmorEngine engine;
        // Not owned: the instance was moved into the processor, and this pointer is only for
        // looking at it and setting its fields.
        FakePluginInstance* plugin;
        std::unique_ptr<ExternalVSTProcessor> processor;
        juce::MidiBuffer echo;
    };

    // Each channel holds one constant, so a test may check any sample index and expect the same
    // value.
    AudioBlock StereoBlock (float left, float right)
    {
        AudioBlock block (AudioBlock::stereo, 128);
        auto* stereo = block.GetStereo();
        std::fill_n (stereo->left, 128, left);
        std::fill_n (stereo->right, 128, right);
        return block;
    }
}

TEST (ExternalVSTModule, TheEnableKnobMixesThePluginIntoTheDrySignal)
{
    // With a mix of 0.5 the left side is 0.5 * 1.0 + 0.5 * 0.1 = 0.55 and the right side 0.5 *
    // -1.0 + 0.5 * 0.2 = -0.4. A mix of 0 gives back the dry block.
    struct Case { float mix; float left; float right; };
    for (const auto& c : { Case { 1.0f, 0.1f, 0.2f }, Case { 0.0f, 1.0f, -1.0f }, Case { 0.5f, 0.55f, -0.4f } })
    {
        HostedRig rig (2, 2);
        rig.SetMix (c.mix);
        auto block = StereoBlock (1.0f, -1.0f);
        rig.Deliver (block);
        // The plug-in runs once even when the mix is 0, and it hears the dry input at full level
        // whatever the mix.
        EXPECT_EQ (rig.plugin->calls, 1) << c.mix;
        EXPECT_EQ (rig.plugin->seenInput, (std::vector<float> { 1.0f, -1.0f })) << c.mix;
        ASSERT_EQ (block.layout, AudioBlock::stereo);
        // The last sample on one side and the first on the other show that the mix reaches both
        // ends of the block.
        EXPECT_NEAR (block.GetStereo()->left[127], c.left, 1e-6f) << c.mix;
        EXPECT_NEAR (block.GetStereo()->right[0], c.right, 1e-6f) << c.mix;
    }
}

TEST (ExternalVSTModule, ChannelLayoutsDecideWhatThePluginHearsAndWhereItsOutputGoes)
{
    // The heard list is as long as the larger of the two channel counts, because input and output
    // share one buffer. With 2 in and 1 out the single output, 0.1, goes to both sides. With 1 in
    // and 2 out only the left side is heard and the second channel is silent. With 4 and 4 the
    // extra inputs are silent and the outputs 0.3 and 0.4 go nowhere.
    struct Case
    {
        int inputs, outputs;
        std::vector<float> heard;
        float left, right;
    };
    for (const auto& c : { Case { 2, 1, { 1.0f, -1.0f }, 0.1f, 0.1f }, Case { 1, 2, { 1.0f, 0.0f }, 0.1f, 0.2f },
                           Case { 0, 2, { 0.0f, 0.0f }, 0.1f, 0.2f }, Case { 4, 4, { 1.0f, -1.0f, 0.0f, 0.0f }, 0.1f, 0.2f } })
    {
        HostedRig rig (c.inputs, c.outputs);
        auto block = StereoBlock (1.0f, -1.0f);
        rig.Deliver (block);
        EXPECT_EQ (rig.plugin->seenInput, c.heard) << c.inputs << "/" << c.outputs;
        EXPECT_NEAR (block.GetStereo()->left[5], c.left, 1e-6f) << c.inputs << "/" << c.outputs;
        EXPECT_NEAR (block.GetStereo()->right[5], c.right, 1e-6f) << c.inputs << "/" << c.outputs;
    }
}

TEST (ExternalVSTModule, AOneChannelPluginRunsOnTheMonoBlock)
{
    // Both cases end at 0.5 * 0.5 + 0.5 * 0.1 = 0.3. Without an input the plug-in hears silence,
    // but the dry part of the mix is still the block's own 0.5.
    struct Case { int inputs; float heard; };
    for (const auto& c : { Case { 1, 0.5f }, Case { 0, 0.0f } })
    {
        HostedRig rig (c.inputs, 1);
        AudioBlock block (AudioBlock::mono, 128);
        std::fill_n (block.GetMono()->samples, 128, 0.5f);
        rig.SetMix (0.5f);
        rig.Deliver (block);
        ASSERT_EQ (block.layout, AudioBlock::mono);
        EXPECT_EQ (rig.plugin->seenChannels, 1);
        EXPECT_EQ (rig.plugin->seenInput, std::vector<float> { c.heard });
        EXPECT_NEAR (block.GetMono()->samples[64], 0.3f, 1e-6f);
    }
}

TEST (ExternalVSTModule, APluginWithMoreThan128ChannelsIsNeverCalled)
{
    // One channel over the limit. The block goes in at 1.0 and must come out silent, so the dry
    // signal is not passed through in place of the missing output.
    HostedRig rig (0, 129);
    auto block = StereoBlock (1.0f, 1.0f);
    rig.Deliver (block);
    EXPECT_EQ (rig.plugin->calls, 0);
    EXPECT_EQ (block.GetStereo()->left[0], 0.0f);
    EXPECT_EQ (block.GetStereo()->right[127], 0.0f);
}

TEST (ExternalVSTModule, AMidiEffectLeavesTheAudioAndItsMidiReachesTheEcho)
{
    // The fake's own MIDI effect flag stays false here, so the module has to reach its answer from
    // the missing audio channels or the MIDI output. addsMidi is set before the rig is built,
    // since the fake's producesMidi reports it.
    auto made = std::make_unique<FakePluginInstance> (0, 0);
    made->addsMidi = true;
    HostedRig rig (std::move (made));
    EXPECT_TRUE (rig.Module().IsMidiEffect());
    EXPECT_EQ (rig.processor->GetCapabilities().ToWord(), 0x20100u);

    auto block = StereoBlock (0.7f, -0.7f);
    juce::MidiBuffer produced;
    produced.addEvent (juce::MidiMessage::noteOn (1, 60, (uint8_t) 100), 0);
    // A position of -1 lies before the block, so this event is left out and note 60 is the only
    // one the plug-in sees.
    produced.addEvent (juce::MidiMessage::noteOn (1, 61, (uint8_t) 100), -1);
    rig.Module().DeliverMidi (&block, SkelmorFrame {}, produced, rig.echo);

    EXPECT_EQ (rig.plugin->calls, 1);
    ASSERT_EQ (rig.plugin->seenMidi.size(), 1u);
    EXPECT_EQ (rig.plugin->seenMidi[0].getNoteNumber(), 60);
    // The fake has no channels to fill, and the 0.7 put in is still there, unmixed.
    EXPECT_EQ (block.GetStereo()->left[0], 0.7f);
    bool controller = false;
    // Controller 20 is the event the fake adds while processing, so finding it here shows that the
    // buffer is read again after the plug-in has run.
    for (const auto metadata : rig.echo)
        controller = controller || metadata.getMessage().isControllerOfType (20);
    EXPECT_TRUE (controller);

    // An instrument with two outputs and no flag has no capability bits. The declared flag alone
    // is enough to get the same word as above, even though this plug-in has two audio outputs.
    HostedRig instrument (0, 2, 0, false);
    EXPECT_EQ (instrument.processor->GetCapabilities().ToWord(), 0u);
    HostedRig declared (0, 2, 0, true);
    EXPECT_EQ (declared.processor->GetCapabilities().ToWord(), 0x20100u);
}

TEST (ExternalVSTModule, AFullRingDropsItsOldestChangesAndABlockAppliesTheRestInOrder)
{
    HostedRig rig (2, 2);
    // This is the oldest of 151 changes, and 99 survive. The 52 dropped are this one and the
    // values for i = 0 to 50, so the log starts at 0.051 and ends at 0.149.
    rig.Module().PushParameterChange (50, 0.5f);
    for (int i = 0; i < 150; ++i)
        rig.Module().PushParameterChange (1, (float) i / 1000.0f);
    auto block = StereoBlock (0.0f, 0.0f);
    rig.Deliver (block);

    const auto& log = rig.plugin->logging[1]->log;
    ASSERT_EQ (log.size(), 99u);
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_FLOAT_EQ (log[i], (float) (51 + i) / 1000.0f);
    EXPECT_TRUE (rig.plugin->logging[0]->log.empty());

    // The first block emptied the ring, so a second one applies nothing again. log is a reference
    // into the fake and would show any new entry.
    rig.Deliver (block);
    EXPECT_EQ (log.size(), 99u);
}

TEST (ExternalVSTModule, AResetSendsTheNoteOffsFirstInTheNextBlock)
{
    HostedRig rig (0, 2);
    SkelmorFrame frame;
    // The pitch of 64.0 is expected to reach the plug-in as note 64.
    frame.voices[frame.count++] = MakeVoice (1001, 64.0f, 2);
    auto block = StereoBlock (0.0f, 0.0f);
    rig.Module().ProcessNotes (&frame);
    rig.Module().Process (&block, &frame, nullptr);
    bool noteOn = false;
    for (const auto& message : rig.plugin->seenMidi)
        noteOn = noteOn || (message.isNoteOn() && message.getNoteNumber() == 64);
    // The test stops here if no note sounds, because the reset would then have nothing to release.
    ASSERT_TRUE (noteOn);

    // The plug-in's own reset is called at once, while the note-off has to wait for the next
    // block.
    rig.processor->ResetHostStream();
    EXPECT_EQ (rig.plugin->resets, 1);
    SkelmorFrame empty;
    rig.Module().ProcessNotes (&empty);
    rig.Module().Process (&block, &empty, nullptr);
    ASSERT_FALSE (rig.plugin->seenMidi.empty());
    // The fake clears seenMidi at the start of each recorded block, so index 0 is the first event
    // after the reset.
    EXPECT_TRUE (rig.plugin->seenMidi[0].isNoteOff());
    EXPECT_EQ (rig.plugin->seenMidi[0].getNoteNumber(), 64);
}

TEST (ExternalVSTModule, TheProgramReelListsAtMost128ProgramsOrShowEditor)
{
    // A plug-in with no programs still gives one item. 130 programs are cut to 128, so the last
    // name is P127, as numbering starts at 0.
    struct Case { int programs; int count; const char* last; };
    for (const auto& c : { Case { 0, 1, "Show editor" }, Case { 3, 3, "P2" }, Case { 130, 128, "P127" } })
    {
        HostedRig rig (0, 2, c.programs);
        auto& reel = *rig.Module().GetProgramSelector();
        EXPECT_EQ (reel.Count(), c.count);
        EXPECT_EQ (reel.ItemText (c.count - 1), c.last);
        // The fake takes -1 without a check, so the 0 expected below can only come from the
        // action. This holds for the "Show editor" item too.
        rig.plugin->currentProgram = -1;
        reel.DoAction (0);
        EXPECT_EQ (rig.plugin->currentProgram, 0);
        EXPECT_EQ (reel.Current(), 0);
    }
}

TEST (ExternalVSTModule, ChunksUpTo100BytesAreSavedInlineAndLargerOnesAreDroppedWithAMessage)
{
    // No archive is passed to the save, so the text is the only place for the bytes. 100 is the
    // largest size kept, and 101 leaves no state entry at all.
    for (const size_t size : { (size_t) 100, (size_t) 101 })
    {
        HostedRig rig (0, 2);
        rig.plugin->chunk.setSize (size);
        // Neighbouring bytes differ, so a shifted or swapped byte would fail the comparison after
        // the reload.
        for (size_t i = 0; i < size; ++i)
            rig.plugin->chunk[i] = (char) (i * 13 + 1);
        SavedModuleText saved (*rig.processor);
        if (size == 100)
        {
            EXPECT_NE (saved.text.find ("state : \"100."), std::string::npos) << saved.text;
            EXPECT_TRUE (rig.api.messages.empty());
            // data points into the tree held by saved, which therefore has to live until the
            // restored rig is built.
            const auto data = saved.Data();
            HostedRig restored (std::make_unique<FakePluginInstance> (0, 2), &data);
            EXPECT_EQ (restored.plugin->received, rig.plugin->chunk);
        }
        else
        {
            EXPECT_EQ (saved.text.find ("state"), std::string::npos) << saved.text;
            EXPECT_EQ (rig.api.messages, std::vector<std::string> { ExternalVSTModule::cannotShareMessage });
        }
    }
}

TEST (ExternalVSTModule, AChunkGoesIntoThePatchArchiveAndComesBackFromIt)
{
    ArchiveFileTree archive;
    HostedRig rig (0, 2);
    // 3000 bytes is far above the inline limit, so the text holds just a resource name and the
    // archive holds the bytes.
    rig.plugin->chunk.setSize (3000);
    rig.plugin->chunk[2999] = 42;
    SavedModuleText saved (*rig.processor, &archive);
    EXPECT_NE (saved.text.find ("state : \"plugin 7.bin\""), std::string::npos) << saved.text;

    const auto data = saved.Data (&archive);
    HostedRig restored (std::make_unique<FakePluginInstance> (0, 2), &data);
    EXPECT_EQ (restored.plugin->received, rig.plugin->chunk);

    // A resource name that reaches out of the patch is not followed.
    archive.WriteFile ("sub/plugin 7.bin", "xyz", 3);
    // The file was written under exactly this name, so it is refused for its path and not because
    // it is missing.
    SavedModuleText outside ("plugin : Hosted\n{\n   state : \"sub/plugin 7.bin\"\n}\n");
    const auto outsideData = outside.Data (&archive);
    HostedRig refused (std::make_unique<FakePluginInstance> (0, 2), &outsideData);
    EXPECT_EQ (refused.plugin->stateLoads, 0);

    // Without the archive the resource cannot be read and the plug-in keeps its state.
    const auto bare = saved.Data();
    HostedRig unrestored (std::make_unique<FakePluginInstance> (0, 2), &bare);
    EXPECT_EQ (unrestored.plugin->stateLoads, 0);
}

TEST (ExternalVSTModule, AnEmptyChunkSavesTheProgramNumber)
{
    // The fake's chunk is empty unless a test fills it, which makes the save fall back to the
    // program number.
    HostedRig rig (0, 2, 4);
    rig.plugin->currentProgram = 2;
    SavedModuleText saved (*rig.processor);
    EXPECT_NE (saved.text.find ("native program : 2"), std::string::npos) << saved.text;

    const auto data = saved.Data();
    HostedRig restored (std::make_unique<FakePluginInstance> (0, 2, 4), &data);
    // A new fake starts at program 0, so the 2 can only come from the saved text. The plug-in and
    // the reel must agree on it.
    EXPECT_EQ (restored.plugin->currentProgram, 2);
    EXPECT_EQ (restored.Module().GetProgramSelector()->Current(), 2);
}

TEST (ExternalVSTModule, KnobAssignmentsSurviveASaveAndLoad)
{
    HostedRig rig (0, 2);
    rig.Module().AssignKnob (0, 0, "Alpha", 0.0f);
    // Controller assignments are stored as negative numbers and parameters as their index:
    // controller 7 reads back as -7, parameter 0 as 0. Assigning a controller also sets the knob's
    // value to 0.5.
    rig.Module().AssignController (1, 7);
    EXPECT_EQ (rig.Module().GetKnobWidget (1)->label, "CC 7");
    EXPECT_FLOAT_EQ (StoredModulationValue (rig.api.table[AbstractMIDIOutputModule::firstKnobWidget + 1]), 0.5f);
    SavedModuleText saved (*rig.processor);
    EXPECT_NE (saved.text.find ("parameter : 0"), std::string::npos) << saved.text;
    EXPECT_NE (saved.text.find ("cc : 7"), std::string::npos) << saved.text;

    const auto data = saved.Data();
    HostedRig restored (std::make_unique<FakePluginInstance> (0, 2), &data);
    auto& module = restored.Module();
    EXPECT_EQ (module.GetKnobAssignment (0), 0);
    EXPECT_EQ (module.GetKnobWidget (0)->label, "Alpha");
    EXPECT_EQ (module.GetKnobAssignment (1), -7);
    EXPECT_EQ (module.GetKnobWidget (1)->label, "CC 7");
    // Knob 2 was never assigned, so loading must not give it a widget.
    EXPECT_EQ (module.GetKnobWidget (2), nullptr);
    EXPECT_EQ (module.GetKnobAssignment (2), AbstractMIDIOutputModule::AbstractProcessor::noAssignment);
}

TEST (ExternalVSTModule, AKnobWithoutAnAssignmentRestoresItsValueButNoWidget)
{
    // knob0 has a label and a value but neither a parameter nor a controller. The cc of knob1,
    // 300, is above 127, the highest MIDI controller number.
    SavedModuleText saved ("plugin : Hosted\n{\n   widgets :\n   {\n      knob0 : Knob\n      {\n         label : \"X\"\n"
                           "         value : 0.75\n      }\n      knob1 : Knob\n      {\n         cc : 300\n      }\n   }\n}\n");
    const auto data = saved.Data();
    HostedRig rig (std::make_unique<FakePluginInstance> (0, 2), &data);
    EXPECT_EQ (rig.Module().GetKnobWidget (0), nullptr);
    EXPECT_FLOAT_EQ (StoredModulationValue (rig.api.table[AbstractMIDIOutputModule::firstKnobWidget]), 0.75f);
    // An out-of-range controller keeps the assignment it had.
    EXPECT_EQ (rig.Module().GetKnobAssignment (1), AbstractMIDIOutputModule::AbstractProcessor::noAssignment);
}

TEST (ExternalVSTModule, BlockTextWhoseCountTheTextCannotBackIsIgnored)
{
    // The number before the dot is the byte count. The first does not fit in 32 bits, the second
    // is negative, and the third claims 5 bytes, or 40 bits, from two characters.
    for (const char* state : { "99999999999.AB", "-1.AB", "5.+C" })
    {
        SavedModuleText saved (std::string ("plugin : Hosted\n{\n   state : \"") + state + "\"\n}\n");
        const auto data = saved.Data();
        HostedRig rig (std::make_unique<FakePluginInstance> (0, 2), &data);
        EXPECT_EQ (rig.plugin->stateLoads, 0) << state;
    }
}

TEST (ExternalVSTModule, ARawChunkSwitchesToMultiChannelMidiWithBendRange2)
{
    const uint8_t bytes[] { 1, 2, 3 };
    LoadData data;
    data.binaryBegin = bytes;
    // The end pointer is one past the last byte, so the range is 3 bytes long. No text tree is
    // given.
    data.binaryEnd = bytes + 3;
    HostedRig rig (std::make_unique<FakePluginInstance> (0, 2), &data);
    EXPECT_EQ (rig.plugin->received, juce::MemoryBlock (bytes, 3));
    EXPECT_EQ (rig.Module().GetProcessor()->format.load(), midiMultiChannel);
    EXPECT_EQ (rig.Module().GetProcessor()->bendRange.load(), 2);
}

TEST (ExternalVSTModule, ABlockAllocatesNothingOnTheAudioThread)
{
    for (const int channels : { 2, 31 })
    {
        HostedRig rig (channels, channels);
        // Recording fills vectors inside the plug-in call, and their allocations would be counted
        // against the module.
        rig.plugin->record = false;
        for (auto* parameter : rig.plugin->logging)
            parameter->log.reserve (100);
        auto voice = MakeVoice (1001, 60.0f, 1);
        auto block = StereoBlock (0.5f, 0.5f);
        for (int b = 0; b < 4; ++b)
        {
            SkelmorFrame frame;
            // The frame gets its own copy of the voice before the voice is advanced, so block 0
            // plays it as it was made.
            frame.voices[frame.count++] = voice;
            Advance (voice, 60.0f + 0.1f * (float) b);
            for (int i = 0; i < 10; ++i)
                rig.Module().PushParameterChange (i % 3, 0.1f * (float) i);
            // The count is taken after the changes are pushed, so only the two module calls can
            // raise it.
            const auto before = AudioThreadAllocations::Count();
            {
                AudioThreadAllocations::ScopedAudioThread audio;
                rig.Module().ProcessNotes (&frame);
                rig.Module().Process (&block, &frame, nullptr);
            }
            EXPECT_EQ (AudioThreadAllocations::Count(), before) << channels << " channels, block " << b;
        }
    }
}


TEST (ExternalVSTModule, ThePlayHeadGivesTheSongPositionWhilePlayingAndTheEngineClockOtherwise)
{
    // Returns whatever info holds at the time, so the test can change the transport between blocks
    // without a new object.
    struct FixedPlayHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    HostedRig rig (0, 2);
    // No block has run yet, and -1 is the position reported until one has.
    EXPECT_EQ (rig.Module().GetPluginSongPosition(), -1.0f);
    FixedPlayHead head;
    head.info.setIsPlaying (true);
    head.info.setPpqPosition (12.5);
    SkelmorFrame frame;
    frame.playHead = &head;
    auto block = StereoBlock (0.0f, 0.0f);
    rig.Deliver (block, frame);
    EXPECT_EQ (rig.plugin->getPlayHead(), &head);
    EXPECT_FLOAT_EQ (rig.Module().GetPluginSongPosition(), 12.5f);

    // This default frame was not given the play head, and the last reported position, 12.5, stays
    // in place.
    rig.Deliver (block);
    EXPECT_FLOAT_EQ (rig.Module().GetPluginSongPosition(), 12.5f);

    // The play head still carries 12.5, but a stopped transport is passed over for the engine's
    // beat clock, negative values included.
    head.info.setIsPlaying (false);
    rig.engine.timing.beatClock.store (-3.25);
    rig.Deliver (block, frame);
    EXPECT_FLOAT_EQ (rig.Module().GetPluginSongPosition(), -3.25f);
}
