/*
 * Feeds frames of string voices to a MIDI module block by block and checks the exact messages its
 * converter writes. Each call of Block passes a frame through ProcessNotes and Process, reads the
 * processor's output and adds it to a ledger, so a test can compare one block byte for byte and
 * also ask whether a note still sounds after the whole run. A voice missing from the next frame
 * has ended, while Advance carries one on without a new strike. Choices made on the module between
 * blocks show in the next block's output.
 */
#include "modules/framework/AudioBlock.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "modules/midi/MIDITroubleshootModule.h"
#include "tests/midi/MidiModuleRig.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

namespace
{
    // The converter as its modules drive it, one 128-frame block at a time.
    struct ConverterRig
    {
        ConverterRig() : module (api, engine, juce::PluginDescription {}) { block.GetMono(); }

        std::vector<Bytes> Block (SkelmorFrame frame)
        {
            module.ProcessNotes (&frame);
            block.count = 128;
            {
                // Only Process runs inside this scope. EventsOf builds vectors, so it has to stay
                // after the closing brace, or ConvertingAllocatesNothing would count its
                // allocations too.
                AudioThreadAllocations::ScopedAudioThread audioThread;
                module.Process (&block, &frame, nullptr);
            }
            auto events = EventsOf (module.GetProcessor()->GetOutput());
            ledger.Add (events);
            return events;
        }

        AbstractMIDIOutputModule::AbstractProcessor& Converter() { return *module.GetProcessor(); }

        // The module is built from api and engine, so both must stay declared before it: members
        // are constructed in this order and destroyed in reverse.
        SourceModuleAPI api;
        SkelmorEngine engine;
        MIDITroubleshootModule module;
        NoteLedger ledger;
        AudioBlock block { AudioBlock::mono, 128 };
    };

    // Channels count from 1 here, while the status byte counts from 0: CC (3, 120, 0) gives 0xB2,
    // 120, 0.
    Bytes CC (int channel, int number, int value) { return { uint8_t (0xB0 + channel - 1), uint8_t (number), uint8_t (value) }; }

    std::vector<Bytes> Rpn (int channel, int parameter, int value)
    {
        return { CC (channel, 100, parameter), CC (channel, 101, 0), CC (channel, 6, value) };
    }

    // Whether an event with this status byte and first data byte is present.
    bool Has (const std::vector<Bytes>& events, int status, int key)
    {
        return std::any_of (events.begin(), events.end(), [&] (const Bytes& e) { return e[0] == status && e.size() > 1 && e[1] == key; });
    }

    void Append (std::vector<Bytes>& to, const std::vector<Bytes>& more) { to.insert (to.end(), more.begin(), more.end()); }

    int CountStatus (const std::vector<Bytes>& events, int status)
    {
        // The channel bits are masked off, so notes on every channel count and the status is
        // passed with its low half zero. A note-on with velocity 0 acts as a note-off in MIDI and
        // is left out.
        return (int) std::count_if (events.begin(), events.end(), [&] (const Bytes& e) { return (e[0] & 0xF0) == status && (status != 0x90 || e[2] > 0); });
    }

    SkelmorFrame FrameOf (std::initializer_list<SkelmorFrame::Voice> voices)
    {
        SkelmorFrame frame;
        for (const auto& voice : voices)
            frame.voices[frame.count++] = voice;
        return frame;
    }
}

TEST (MIDIOutputConverter, FirstBlockOfANewModuleSetsUpAnMpeLowerZoneWithRange48)
{
    ConverterRig rig;
    const auto events = rig.Block ({});

    std::vector<Bytes> expected;
    for (int n = 1; n <= 9; ++n)
        expected.push_back (CC (n, 120, 0));
    for (int n = 1; n <= 9; ++n)
        expected.push_back (CC (n, 121, 0));
    // Parameter 6 sets the MPE zones: 0 on channels 1 and 16 clears the lower and the upper zone,
    // then 8 on channel 1 opens a lower zone with member channels 2 to 9.
    Append (expected, Rpn (1, 6, 0));
    Append (expected, Rpn (16, 6, 0));
    Append (expected, Rpn (1, 6, 8));
    Append (expected, Rpn (2, 0, 48));
    Append (expected, Rpn (1, 0, 2));
    EXPECT_EQ (events, expected) << Describe (events);

    // The zone is set up once.
    EXPECT_TRUE (rig.Block ({}).empty());
}

TEST (MIDIOutputConverter, SwitchingFromMultiChannelToLegacyEndsTheNotesAndResetsTheNewChannel)
{
    ConverterRig rig;
    rig.module.ChooseFormat (midiMultiChannel);
    rig.Block ({});
    auto a = MakeVoice (1, 40.0f, 0), b = MakeVoice (2, 45.0f, 1);
    rig.Block (FrameOf ({ a, b }));
    ASSERT_EQ (rig.ledger.Sounding(), 2);

    rig.module.ChooseFormat (midiLegacy);
    rig.module.ChooseChannel (2);
    Advance (a, 40.0f);
    Advance (b, 45.0f);
    const auto events = rig.Block (FrameOf ({ a, b }));

    // The old notes end first and on their own channels, 7 for string 0 and 6 for string 1. Once
    // the converter plays on channel 3, a note-off sent there would not reach them.
    std::vector<Bytes> expected { { 0x86, 40, 0 }, { 0x85, 45, 0 }, CC (3, 120, 0), CC (3, 121, 0) };
    Append (expected, Rpn (1, 6, 0));
    Append (expected, Rpn (16, 6, 0));
    // Rpn does not fit here: controller 101 comes before 100, controller 38 sets the fine part,
    // and 127, 127 deselects the parameter so that a later data entry cannot alter the bend range
    // of 48.
    for (const auto& [number, value] : { std::pair { 101, 0 }, { 100, 0 }, { 6, 48 }, { 38, 0 }, { 101, 127 }, { 100, 127 } })
        expected.push_back (CC (3, number, value));
    EXPECT_EQ (events, expected) << Describe (events);
    EXPECT_EQ (rig.ledger.Sounding(), 0);

    // Strings that keep ringing stay silent; a new strike sounds on channel 3.
    Advance (a, 40.0f);
    EXPECT_TRUE (NoteEvents (rig.Block (FrameOf ({ a }))).empty());
    const auto struck = NoteEvents (rig.Block (FrameOf ({ MakeVoice (3, 50.0f, 2, 70.0f) })));
    EXPECT_TRUE (Has (struck, 0x92, 50)) << Describe (struck);
}

TEST (MIDIOutputConverter, LegacyFormatDropsTheNinthVoice)
{
    ConverterRig rig;
    rig.module.ChooseFormat (midiLegacy);
    rig.Block ({});
    SkelmorFrame frame;
    for (int i = 0; i < 9; ++i)
        frame.voices[frame.count++] = MakeVoice (10 + i, 40.0f + 3.0f * (float) i, i % 6);
    const auto events = rig.Block (frame);
    EXPECT_EQ (CountStatus (events, 0x90), 8) << Describe (events);
    EXPECT_EQ (rig.Converter().GetSoundingNotes().size(), 8);
}

TEST (MIDIOutputConverter, LegacyLoneVoiceBendsWithinTheRangeAndRestrikesBeyondIt)
{
    for (const auto& [rangeItem, restrikes] : { std::pair { 2, true }, { 5, false } })
    {
        ConverterRig rig;
        rig.module.ChooseFormat (midiLegacy);
        rig.module.ChooseBendRange (rangeItem);
        rig.Block ({});
        auto voice = MakeVoice (1, 60.0f, 3);
        rig.Block (FrameOf ({ voice }));

        std::vector<Bytes> glide;
        for (const float pitch : { 61.0f, 62.0f, 62.6f, 63.0f })
        {
            Advance (voice, pitch);
            Append (glide, NoteEvents (rig.Block (FrameOf ({ voice }))));
        }
        if (restrikes)
        {
            // One new strike over four steps: 62.6 and 63 share the nearest key 63, so whichever
            // comes second needs no further note.
            EXPECT_EQ (CountStatus (glide, 0x90), 1) << Describe (glide);
            EXPECT_TRUE (Has (glide, 0x90, 63)) << Describe (glide);
            EXPECT_TRUE (Has (glide, 0x80, 60)) << Describe (glide);
        }
        else
        {
            EXPECT_EQ (CountStatus (glide, 0x90), 0) << Describe (glide);
            // Key 60 bent 3 semitones in a range of 12: 8192 * (1 + 3/12).
            EXPECT_EQ (glide.back(), (Bytes { 0xE0, 0, 80 })) << Describe (glide);
        }
        rig.Block ({});
        EXPECT_EQ (rig.ledger.Sounding(), 0);
    }
}

TEST (MIDIOutputConverter, LegacyChannelComesFromTheSelectorOrACable)
{
    ConverterRig rig;
    rig.module.ChooseFormat (midiLegacy);
    rig.module.ChooseChannel (4);
    EXPECT_EQ (rig.module.CurrentChannelItem(), 4);
    rig.Block ({});
    EXPECT_TRUE (Has (rig.Block (FrameOf ({ MakeVoice (1, 60.0f) })), 0x94, 60));

    // A cable on the channel knob picks the channel; each change of it counts as a channel change.
    ModulationSource followed;
    StoreModulationValue (followed, 0.5f);
    // The cable is set up in two places, the source table and the converter's channelCable flag.
    // With 0.5 on it the current item becomes 8, which is MIDI channel 9 because items count from
    // 0.
    auto& cable = rig.api.table[AbstractMIDIOutputModule::channelParameter];
    cable.kind = ModulationSource::Cable;
    cable.target = &followed;
    rig.Converter().channelCable.store (1);
    EXPECT_EQ (rig.module.CurrentChannelItem(), 8);
    const auto switched = rig.Block ({});
    EXPECT_TRUE (Has (switched, 0x84, 60)) << Describe (switched);
    EXPECT_NE (std::find (switched.begin(), switched.end(), CC (9, 120, 0)), switched.end()) << Describe (switched);
    EXPECT_TRUE (Has (rig.Block (FrameOf ({ MakeVoice (2, 62.0f) })), 0x98, 62));
}

TEST (MIDIOutputConverter, TheStrikeKnobSetsTheVelocity)
{
    ConverterRig rig;
    rig.Block ({});
    // The default STRIKE knob follows the note's strike through the note-source curve.
    const auto byDefault = NoteEvents (rig.Block (FrameOf ({ MakeVoice (1, 60.0f, 0, 127.0f) })));
    EXPECT_GT (byDefault.back()[2], 0);

    // The assignment runs first and yields the table entry, so 0.5 lands in a fresh source that no
    // longer follows the strike. The velocity is then 64 although the voice is struck at 20.
    StoreModulationValue (rig.api.table[AbstractMIDIOutputModule::strikeParameter] = ModulationSource {}, 0.5f);
    const auto fixed = NoteEvents (rig.Block (FrameOf ({ MakeVoice (2, 64.0f, 1, 20.0f) })));
    EXPECT_EQ (fixed.back(), (Bytes { 0x95, 64, 64 })) << Describe (fixed);
}

TEST (MIDIOutputConverter, SwitchingOffEndsEveryNoteAndStartsNothing)
{
    ConverterRig rig;
    rig.Block ({});
    auto voice = MakeVoice (1, 55.0f, 2);
    rig.Block (FrameOf ({ voice }));
    ASSERT_EQ (rig.ledger.Sounding(), 1);

    // A value of 0.5 already counts as off. The next frame holds one ringing voice and one new
    // one, so a total of one note-on shows that the new voice did not start.
    StoreModulationValue (rig.api.table[AbstractMIDIOutputModule::enableParameter], 0.5f);
    Advance (voice, 55.0f);
    rig.Block (FrameOf ({ voice, MakeVoice (2, 60.0f, 3) }));
    EXPECT_EQ (rig.ledger.Sounding(), 0);
    EXPECT_EQ (rig.ledger.noteOns, 1);
    EXPECT_EQ (rig.ledger.strayNoteOffs, 0);
}

TEST (MIDIOutputConverter, ReleaseAllEndsNotesAndHeldPedals)
{
    ConverterRig rig;
    rig.module.ChooseFormat (midiMultiChannel);
    // A hold pedal on knob widget 10 that is pressed.
    StoreModulationValue (rig.api.table[AbstractMIDIOutputModule::firstKnobWidget] = ModulationSource {}, 1.0f);
    rig.Converter().knobAssignments[0].store (-64);
    rig.Block ({});
    rig.Block (FrameOf ({ MakeVoice (1, 40.0f, 0), MakeVoice (2, 40.0f, 5) }));

    rig.Converter().ReleaseAll();
    const auto events = EventsOf (rig.Converter().GetOutput());
    rig.ledger.Add (events);
    EXPECT_EQ (rig.ledger.Sounding(), 0) << Describe (events);
    // The pedal is lifted on all eight channels from 2 to 9, not just on those that carried the
    // two notes.
    for (int n = 2; n <= 9; ++n)
        EXPECT_NE (std::find (events.begin(), events.end(), CC (n, 64, 0)), events.end()) << n << ": " << Describe (events);
}

TEST (MIDIOutputConverter, ConvertingAllocatesNothing)
{
    for (const int format : { midiLegacy, midiMultiChannel, midiMPE })
    {
        ConverterRig rig;
        rig.module.ChooseFormat (format);
        AudioThreadAllocations::Reset();
        rig.Block ({});
        SkelmorFrame frame;
        for (int i = 0; i < 6; ++i)
            frame.voices[frame.count++] = MakeVoice (100 + i, 40.0f + 5.0f * (float) i, i);
        rig.Block (frame);
        // Forty steps of 0.3 raise a string by 12 semitones unless it is struck again. The strikes
        // at steps 3, 7, 11 and so on fall on strings 3, 1 and 5 in turn, so strings 0, 2 and 4
        // glide the whole way while the others restart.
        for (int step = 0; step < 40; ++step)
        {
            for (int32_t v = 0; v < frame.count; ++v)
                Advance (frame.voices[v], frame.voices[v].NewestPitch() + 0.3f);
            // Every few blocks one string is struck again.
            if (step % 4 == 3)
                frame.voices[step % 6] = MakeVoice (200 + step, 45.0f + (float) (step % 7), step % 6, 80.0f, step % 8 == 3);
            rig.Block (frame);
        }
        rig.Block ({});
        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << format;
        EXPECT_EQ (rig.ledger.Sounding(), 0) << format;
        EXPECT_EQ (rig.ledger.strayNoteOffs, 0) << format;
    }
}
