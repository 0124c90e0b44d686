/*
 * Feeds short sequences of voice frames to FrameToMidi and compares the MIDI bytes that come out,
 * in order, with the expected ones. A Conversion carries the state from one step to the next: the
 * previous frame, the sounding notes and the channel cache. A voice is followed by its id, so the
 * steps of a test build on each other and can't be reordered. The small byte builders below take
 * channels counted from 1, as the expectations do.
 */
#include "rack_api/ModulationSource.h"
#include "modules/midi/FrameToMidi.h"
#include "tests/midi/MidiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    // Calls FrameToMidi block after block the way its callers do.
    struct Conversion
    {
        explicit Conversion (bool multiChannel, bool mpe, int32_t bendRange)
        {
            settings.multiChannel = multiChannel;
            settings.mpe = mpe;
            settings.bendRange = bendRange;
            settings.maxLegatoInterval = 12;
            // Used when multiChannel is false: the single-channel tests expect their notes on
            // channel 1.
            settings.legacyChannel = 1;
            settings.samplesPerFrame = 128;
            // Points into this same object, so a copied Conversion would go on using the cache of
            // the one it was copied from.
            settings.cache = &cache;
        }

        // Starts, holds and ends come from comparing current with previous, so previous is
        // replaced only after the call. An empty frame therefore ends whatever still sounds.
        std::vector<Bytes> Step (const SkelmorFrame& current)
        {
            juce::MidiBuffer out;
            FrameToMidi (current, previous, notes, settings, out);
            previous = current;
            return EventsOf (out);
        }

        FrameToMidiSettings settings;
        MidiChannelCache cache;
        // Keyed by voice id; an entry tells the channel and key its note was started with, which
        // the note-off has to repeat.
        ActiveMidiNotes notes;
        SkelmorFrame previous;
    };

    // Puts the voices in the frame in the order listed; an id that was in the last frame but is
    // not listed counts as a voice that left.
    SkelmorFrame FrameOf (std::initializer_list<SkelmorFrame::Voice> voices)
    {
        SkelmorFrame frame;
        for (const auto& voice : voices)
            frame.voices[frame.count++] = voice;
        return frame;
    }

    // The low four bits of the status byte hold the channel from 0, so channel 7 gives 0x96.
    Bytes NoteOn (int channel, int key, int velocity) { return { uint8_t (0x90 + channel - 1), uint8_t (key), uint8_t (velocity) }; }
    Bytes NoteOff (int channel, int key) { return { uint8_t (0x80 + channel - 1), uint8_t (key), 0 }; }
    // The 14-bit value goes out as two 7-bit halves, the low one first: 10240 becomes 0 and 80,
    // the centre 8192 becomes 0 and 64.
    Bytes Bend (int channel, int value) { return { uint8_t (0xE0 + channel - 1), uint8_t (value & 0x7F), uint8_t (value >> 7) }; }
}

// One semitone of 48 moves the value by about 170.6, giving 8363 upwards and 8021 downwards after
// rounding. Pitches beyond the range stay at 1 or 16383, and a range of zero or less gives the
// centre instead of a division by it.
TEST (PitchBendValue, CentreOneSemitoneAndTheExtremes)
{
    struct Case { float semitones; int32_t range; int32_t expected; };
    const Case cases[] {
        { 0.0f, 48, 8192 },   { 1.0f, 48, 8363 },    { -1.0f, 48, 8021 }, { 12.0f, 48, 10240 },
        { 48.0f, 48, 16383 }, { 100.0f, 48, 16383 }, { -48.0f, 48, 1 },   { -100.0f, 48, 1 },
        { 2.0f, 2, 16383 },   { 1.0f, 2, 12288 },    { 5.0f, 0, 8192 },   { 5.0f, -3, 8192 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PitchBendValue (c.semitones, c.range), c.expected) << c.semitones << " of " << c.range;
}

TEST (FrameToMidi, ANewVoiceGetsItsStringChannelAndItsStrikeAsVelocity)
{
    Conversion conversion (true, false, 48);
    const auto events = conversion.Step (FrameOf ({ MakeVoice (1, 40.0f, 0, 100.4f) }));
    // String 0 (low E) plays on channel 7: a centred bend, then the note.
    EXPECT_EQ (events, (std::vector<Bytes> { Bend (7, 8192), NoteOn (7, 40, 100) })) << Describe (events);
}

TEST (FrameToMidi, VelocityIsLimitedTo1Through127)
{
    for (const auto& [strike, velocity] : { std::pair { 0.0f, 1 }, { 0.4f, 1 }, { 64.5f, 65 }, { 300.0f, 127 } })
    {
        // A new Conversion for each strike, so that no note held from the strike before adds
        // events.
        Conversion conversion (false, false, 2);
        const auto events = NoteEvents (conversion.Step (FrameOf ({ MakeVoice (1, 60.0f, -1, strike) })));
        ASSERT_FALSE (events.empty());
        EXPECT_EQ (events.back(), NoteOn (1, 60, velocity)) << strike;
    }
}

// String s prefers channel 7 - s, which leaves 8 and 9 as spares that no string owns.
TEST (FrameToMidi, ChannelsFollowStringsAndFallBackFromNineDown)
{
    Conversion conversion (true, false, 48);
    // Two new voices on string 0: the lower id takes channel 7, the other the first free of 9, 8, ...
    auto events = NoteEvents (conversion.Step (FrameOf ({ MakeVoice (5, 45.0f, 0), MakeVoice (4, 40.0f, 0) })));
    EXPECT_EQ (conversion.notes.at (4).channel, 7);
    EXPECT_EQ (conversion.notes.at (5).channel, 9);

    // Strings 1 to 5 then go to their channels 6 to 2, a voice without string to the last free one, 8.
    SkelmorFrame frame = conversion.previous;
    for (auto& voice : frame.voices)
        Advance (voice, voice.NewestPitch());
    for (int s = 1; s <= 5; ++s)
        frame.voices[frame.count++] = MakeVoice (10 + s, 50.0f + (float) s, s);
    frame.voices[frame.count++] = MakeVoice (20, 70.0f, -1);
    conversion.Step (frame);
    for (int s = 1; s <= 5; ++s)
        EXPECT_EQ (conversion.notes.at (10 + s).channel, 7 - s);
    EXPECT_EQ (conversion.notes.at (20).channel, 8);

    // With channels 2 to 9 all held a ninth voice never sounds.
    for (int32_t i = 0; i < frame.count; ++i)
        Advance (frame.voices[i], frame.voices[i].NewestPitch());
    // String 2 prefers channel 5, which voice 12 holds, and the search for a free one finds
    // nothing.
    frame.voices[frame.count++] = MakeVoice (30, 80.0f, 2);
    events = conversion.Step (frame);
    EXPECT_FALSE (conversion.notes.contains (30));
    EXPECT_TRUE (NoteEvents (events).empty()) << Describe (events);
}

TEST (FrameToMidi, AVoiceThatLeavesEndsWithOneNoteOff)
{
    Conversion conversion (true, false, 48);
    auto voice = MakeVoice (1, 52.0f, 1);
    conversion.Step (FrameOf ({ voice }));
    Advance (voice, 52.0f);
    EXPECT_TRUE (NoteEvents (conversion.Step (FrameOf ({ voice }))).empty());
    const auto events = conversion.Step (SkelmorFrame {});
    EXPECT_EQ (events, (std::vector<Bytes> { NoteOff (6, 52) })) << Describe (events);
    EXPECT_TRUE (conversion.notes.empty());
}

// Overlapping the two notes lets a synth hear the move as legato. Voice 2 replaces voice 1 on
// string 2 and so stays on channel 5.
TEST (FrameToMidi, MultiChannelLegatoStartsTheNewKeyBeforeEndingTheOld)
{
    Conversion conversion (true, false, 48);
    conversion.Step (FrameOf ({ MakeVoice (1, 60.0f, 2) }));
    const auto events = NoteEvents (conversion.Step (FrameOf ({ MakeVoice (2, 61.0f, 2, 90.0f, true) })));
    EXPECT_EQ (events, (std::vector<Bytes> { Bend (5, 8192), NoteOn (5, 61, 90), NoteOff (5, 60) })) << Describe (events);
}

TEST (FrameToMidi, MpeLegatoWithinHalfTheBendRangeGlidesWithoutNewNotes)
{
    Conversion conversion (true, true, 48);
    conversion.Step (FrameOf ({ MakeVoice (1, 48.0f, 3) }));
    const auto events = NoteEvents (conversion.Step (FrameOf ({ MakeVoice (2, 60.0f, 3, 90.0f, true) })));
    // The note keeps sounding under key 48 and bends 12 semitones up.
    EXPECT_EQ (events, (std::vector<Bytes> { Bend (4, 10240) })) << Describe (events);
    // The entry has passed to voice 2 but keeps the key that was struck, not 60, because the
    // note-off must name key 48.
    EXPECT_EQ (conversion.notes.at (2).key, 48);

    // With range 2 the legato limit is 1 semitone: a 3-semitone move ends the note and starts a new one.
    Conversion narrow (true, true, 2);
    narrow.Step (FrameOf ({ MakeVoice (1, 48.0f, 3) }));
    const auto restruck = NoteEvents (narrow.Step (FrameOf ({ MakeVoice (2, 51.0f, 3, 90.0f, true) })));
    EXPECT_EQ (restruck, (std::vector<Bytes> { NoteOff (4, 48), Bend (4, 8192), NoteOn (4, 51, 90) })) << Describe (restruck);
}

// On one channel both voices share key 57, so a note-off when the first leaves would silence the
// second as well.
TEST (FrameToMidi, SingleChannelHoldsASharedKeyUntilItsLastVoiceEnds)
{
    Conversion conversion (false, false, 2);
    auto a = MakeVoice (1, 57.0f, 0), b = MakeVoice (2, 57.0f, 1);
    const auto started = NoteEvents (conversion.Step (FrameOf ({ a, b })));
    // The second strike of the key ends the first note before starting again.
    EXPECT_EQ (started, (std::vector<Bytes> { Bend (1, 8192), NoteOn (1, 57, 100), NoteOff (1, 57), NoteOn (1, 57, 100) }))
        << Describe (started);

    Advance (b, 57.0f);
    EXPECT_TRUE (NoteEvents (conversion.Step (FrameOf ({ b }))).empty());
    EXPECT_EQ (NoteEvents (conversion.Step (SkelmorFrame {})), (std::vector<Bytes> { NoteOff (1, 57) }));
}

// Pressure is set to 0 and then to its value before the note-on, so the note doesn't begin with
// what an earlier one left on the channel; it returns to 0 before the note-off. String 5 plays on
// channel 2, hence 0xD1, and 0.5 is sent as 64.
TEST (FrameToMidi, MpeChannelPressureFramesEveryNote)
{
    Conversion conversion (true, true, 48);
    ModulationSource pressure;
    pressure.kind = ModulationSource::Scalar;
    StoreModulationValue (pressure, 0.5f);
    conversion.settings.pressureSource = &pressure;
    conversion.settings.pressureMode = 1;

    const auto started = conversion.Step (FrameOf ({ MakeVoice (1, 64.0f, 5) }));
    EXPECT_EQ (started, (std::vector<Bytes> { Bend (2, 8192), { 0xD1, 0 }, { 0xD1, 64 }, NoteOn (2, 64, 100) }))
        << Describe (started);
    const auto ended = conversion.Step (SkelmorFrame {});
    EXPECT_EQ (ended, (std::vector<Bytes> { { 0xD1, 0 }, NoteOff (2, 64) })) << Describe (ended);
}

// A pitch held at 60 sends nothing more after the start. Moving to 61 is half of the range of 2,
// so the bend goes halfway from 8192 to the top, 12288, on channel 9, the first choice of a voice
// without a string.
TEST (FrameToMidi, BendsAreSentOnlyWhenTheyChange)
{
    Conversion conversion (true, false, 2);
    auto voice = MakeVoice (1, 60.0f, -1);
    conversion.Step (FrameOf ({ voice }));
    Advance (voice, 60.0f);
    EXPECT_TRUE (conversion.Step (FrameOf ({ voice })).empty());
    Advance (voice, 61.0f);
    EXPECT_EQ (conversion.Step (FrameOf ({ voice })), (std::vector<Bytes> { Bend (9, 12288) }));
}
