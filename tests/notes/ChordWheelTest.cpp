// The Chord Wheel: a key and a mode handled like a hosted plug-in's parameters, with the notes passing through.
#include "modules/notes/ChordWheelProcessor.h"

#include "modules/framework/AudioBlock.h"
#include "tests/support/NoteFrameScript.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <ctime>

TEST (ChordWheel, RootAndModeAreSteppedAndNamed)
{
    ChordWheelProcessor wheel;
    EXPECT_EQ (wheel.GetCapabilities().ToWord(), 0u);
    EXPECT_EQ (wheel.GetNumParameters(), 2);
    EXPECT_EQ (wheel.GetParameterName (0), "Root");
    EXPECT_EQ (wheel.GetParameterName (1), "Mode");
    std::vector<ParameterChoice> roots, modes, none;
    ASSERT_TRUE (wheel.GetParameterChoices (0, roots));
    ASSERT_TRUE (wheel.GetParameterChoices (1, modes));
    EXPECT_FALSE (wheel.GetParameterChoices (2, none));
    ASSERT_EQ (roots.size(), 12u);
    ASSERT_EQ (modes.size(), 2u);
    EXPECT_EQ (modes[0].label, "Major");
    EXPECT_EQ (modes[1].label, "Minor");

    // Twelve roots share the range 0 to 1 in eleven steps, so 0.5 lands on 5.5 and is rounded up
    // to 6, and reading back gives the stepped 6/11 instead of 0.5. The mode has one step, so 0.49
    // rounds down to 0.
    wheel.SetParameter (0, 0.5);
    wheel.SetParameter (1, 0.49);
    EXPECT_EQ (wheel.Root(), 6);
    EXPECT_EQ (roots[(size_t) wheel.Root()].label, "F#");
    EXPECT_DOUBLE_EQ (roots[6].value, wheel.GetParameter (0));
    EXPECT_EQ (wheel.Mode(), 0);
    wheel.SetParameter (0, 1.0);
    // Entry 6 is F# and entry 11 is F: five entries span eleven semitones, which fits a list in
    // fifths (5 * 7 = 35, and 35 mod 12 = 11), not a chromatic one.
    EXPECT_EQ (roots[(size_t) wheel.Root()].label, "F");

    // Start values outside the expected results, so an output that is left unwritten fails the
    // checks.
    double minimum = -1.0, maximum = -1.0, step = -1.0;
    bool discrete = false;
    wheel.GetParameterRange (0, minimum, maximum, step, discrete);
    EXPECT_EQ (minimum, 0.0);
    EXPECT_EQ (maximum, 1.0);
    EXPECT_TRUE (discrete);
    // The division is done in float and then widened; 1.0 / 11.0 in double differs in the low bits
    // and would fail this exact comparison.
    EXPECT_EQ (step, (double) (1.0f / 11.0f));
    wheel.GetParameterRange (1, minimum, maximum, step, discrete);
    EXPECT_EQ (step, 1.0);
    EXPECT_EQ (wheel.GetLayoutColumns (5), 5);
}

TEST (ChordWheel, StateIsTwoFloatsAndOtherSizesAreIgnored)
{
    ChordWheelProcessor wheel;
    wheel.SetParameter (0, 3.0 / 11.0);
    wheel.SetParameter (1, 1.0);
    // Two bytes are already in the block: a size of 10 afterwards shows that GetState appends its
    // 8 bytes and does not replace what is there.
    juce::MemoryBlock state ("ab", 2);
    wheel.GetState (state);
    ASSERT_EQ (state.getSize(), 10u);

    ChordWheelProcessor restored;
    // Skips the two leading bytes, so that exactly the two floats are handed over.
    restored.SetState (static_cast<const char*> (state.getData()) + 2, 8);
    EXPECT_EQ (restored.Root(), 3);
    EXPECT_EQ (restored.Mode(), 1);
    // Lengths of 4 and 10 must both leave root 3 and mode 1 in place; the 10 bytes do contain a
    // valid state, but behind the two-byte prefix.
    const float shortState = 1.0f;
    restored.SetState (&shortState, 4);
    restored.SetState (state.getData(), 10);
    EXPECT_EQ (restored.Root(), 3);
    EXPECT_EQ (restored.Mode(), 1);
}

TEST (ChordWheel, NotesPassThroughAndItDescribesItselfAsAMidiMachine)
{
    ChordWheelProcessor wheel;
    const NoteRow rows[] = { { 0, 1, 1, 0, 40, 40.0f, 30.0f, 80.0f }, { 0, 2, 3, 2, 52, 52.2f, 30.0f, 80.0f } };
    SkelmorFrame frame = ScriptedFrame (rows, 0);
    AudioBlock block (AudioBlock::mono, 128);
    bool extra = false;
    SkelmorFrame* out = wheel.ProcessBlock (block, wheel.ProcessNotes (&frame), &extra);
    // Compares addresses: the caller's own frame has to come back, not a copy with equal notes.
    ASSERT_EQ (out, &frame);
    EXPECT_EQ (NoteIds (*out), (std::vector<int32_t> { 1, 2 }));

    juce::PluginDescription description;
    wheel.FillPluginDescription (description);
    EXPECT_EQ (description.name, "Chord Wheel");
    EXPECT_EQ (description.descriptiveName, "Chord Wheel");
    EXPECT_EQ (description.pluginFormatName, "MidiMachine");
    EXPECT_EQ (description.category, "MidiMachine");
    EXPECT_EQ (description.manufacturerName, "Quorvane");
    EXPECT_EQ (description.fileOrIdentifier, "Chord Wheel");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 0);
    // tm_year counts from 1900 and tm_mon from zero. With tm_isdst at -1, mktime decides about
    // daylight saving, so the expected time is local wherever the test runs.
    std::tm local {};
    local.tm_year = 115;
    local.tm_mon = 1;
    local.tm_mday = 1;
    local.tm_hour = 1;
    local.tm_min = 1;
    local.tm_isdst = -1;
    EXPECT_EQ (description.lastFileModTime.toMilliseconds(), (juce::int64) std::mktime (&local) * 1000);
}
