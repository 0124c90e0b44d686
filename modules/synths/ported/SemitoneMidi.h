#pragma once

#include "modules/midi/FrameToMidi.h"
#include "modules/midi/QuantizeVoicesToSemitones.h"
#include "rack_api/SkelmorFrame.h"

#include <juce_audio_basics/juce_audio_basics.h>

// The slot's tracked notes as a keyboard plays them: a new note whenever a voice's pitch reaches another semitone,
// without pitch bend, a channel a note with its pressure. Audio thread, allocation-free.
class SemitoneMidi
{
public:
    SemitoneMidi();

    // The MIDI of the block's frame (of no notes when null), until the next block.
    const juce::MidiBuffer& Convert (const SkelmorFrame* frame);

private:
    ActiveMidiNotes activeNotes;
    SkelmorFrame previousFrame;
    SkelmorFrame quantizedFrame;
    QuantiserIdMap quantiserIds;
    juce::MidiBuffer midi;
};
