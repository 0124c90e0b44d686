#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <span>

// The MIDI a module exchanges with the host through the engine: the host's MIDI of the block being processed, and
// the MIDI modules send to the host.
class EngineMidi
{
public:
    // The most MIDI one engine block sends towards the host: a reset of every channel and a busy block. The MIDI
    // output module, the engine and the host block bridge each keep this much room.
    static constexpr size_t blockOutputBytes = 49160;

    // Adds the event unless it would take the buffer past capacity bytes: what does not fit is dropped rather than
    // allocated for on the audio thread.
    static bool AddEventWithin (juce::MidiBuffer& buffer, size_t capacity, const juce::MidiMessageMetadata& event,
                                int samplePosition)
    {
        // A MidiBuffer keeps each event behind its position (4 bytes) and its length (2 bytes).
        const size_t needed = (size_t) buffer.data.size() + sizeof (int32_t) + sizeof (uint16_t) + (size_t) event.numBytes;
        if (event.numBytes <= 0 || needed > capacity)
            return false;
        buffer.addEvent (event.data, event.numBytes, samplePosition);
        return true;
    }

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
