#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <span>

// The MIDI a module exchanges with the host through the engine: the host's MIDI of the block being processed, and
// the MIDI modules send to the host.
class EngineMidi
{
public:
    // The host's MIDI of one block, with the positions (ascending, in event order) of the events the plug-in
    // processor inserted itself for changed host parameters. {} is the exposure outside a block.
    struct HostBlockMidi
    {
        const juce::MidiBuffer* midi;
        std::span<const int> insertedPositions;
    };

    virtual ~EngineMidi() = default;

    // Audio thread: the host MIDI of the block being processed; its buffer is null outside a block.
    virtual const HostBlockMidi& GetHostBlockMidi() const = 0;
    // From any thread but the audio thread; the buffer's storage moves into the queue.
    virtual void PostMidiOutput (juce::MidiBuffer& events) = 0;
    // Audio thread, lock-free: posted MIDI, then the block's own events, go to the MIDI output buffer.
    virtual void DrainMidiOutput (const juce::MidiBuffer& blockEvents) = 0;
};
