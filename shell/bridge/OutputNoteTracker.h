#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// Notes and pedals left on by a MIDI stream, per channel, so that whoever stops the stream can release them.
class OutputNoteTracker
{
public:
    static constexpr int numChannels = 16;
    static constexpr int numNotes = 128;

    // Note-ons, note-offs, pedals and the all-notes-off family; only three-byte messages count.
    void Track (const juce::uint8* data, int numBytes) noexcept;
    void Track (const juce::MidiBuffer& midi) noexcept;

    // Adds at the position a note-off for every note on (once per note when more than 128 are on in a channel,
    // followed by all notes off) and a release for every pedal held, then forgets everything.
    void WriteReleases (juce::MidiBuffer& destination, int position);

    // Adds at the position the note-offs and pedal releases that bring this stream down to the reference: what is
    // on here beyond what the reference still holds. Leaves both trackers unchanged.
    void WriteReleasesBeyond (const OutputNoteTracker& reference, juce::MidiBuffer& destination, int position) const;

    int GetNoteCount (int channel, int note) const noexcept { return channels[(size_t) channel].notes[(size_t) note]; }

private:
    struct Channel
    {
        std::array<std::uint16_t, numNotes> notes {};
        bool sustain = false;
        bool sostenuto = false;
        bool hold2 = false;
    };

    static void WriteChannelReleases (int channel, const Channel& on, const Channel& reference,
                                      juce::MidiBuffer& destination, int position, bool allNotesOff);

    std::array<Channel, numChannels> channels {};
};
