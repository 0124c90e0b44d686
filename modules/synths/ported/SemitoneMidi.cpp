/*
 * Rounds the voices of a frame to semitones, then turns that and the previous rounded frame into
 * MIDI in one reused buffer.
 */
#include "modules/synths/ported/SemitoneMidi.h"

namespace
{
    // Enough for a frame's worth of notes, bends and releases on every block.
    constexpr int semitoneMidiCapacity = 4096;
}

SemitoneMidi::SemitoneMidi()
{
    midi.ensureSize (semitoneMidiCapacity);
}

const juce::MidiBuffer& SemitoneMidi::Convert (const SkelmorFrame* frame)
{
    static const SkelmorFrame none;
    QuantizeVoicesToSemitones (frame != nullptr ? *frame : none, quantizedFrame, 0, quantiserIds, false);

    midi.clear();
    FrameToMidiSettings settings;
    settings.bendRange = 0;
    settings.maxLegatoInterval = 7;
    settings.pressureMode = 1;
    settings.multiChannel = true;
    FrameToMidi (quantizedFrame, previousFrame, activeNotes, settings, midi);
    // The rounded frame is kept, not the raw one, so the next call compares like with like.
    previousFrame = quantizedFrame;
    return midi;
}
