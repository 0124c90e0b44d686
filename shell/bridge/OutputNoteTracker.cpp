/*
 * Keeps a count of sounding notes per key and the state of three pedals for each MIDI channel, and
 * turns that state back into release messages. Track updates it from a running stream. Both
 * release writers go through WriteChannelReleases, which writes the difference between a channel
 * and a reference: WriteReleases compares with an empty channel and then clears its own, while
 * WriteReleasesBeyond compares two trackers.
 */
#include "shell/bridge/OutputNoteTracker.h"

#include <algorithm>

namespace
{
    constexpr int noteCountForAllNotesOff = 128;

    void AddMessage (juce::MidiBuffer& destination, int status, int data1, int data2, int position)
    {
        const juce::uint8 bytes[3] { (juce::uint8) status, (juce::uint8) data1, (juce::uint8) data2 };
        destination.addEvent (bytes, 3, position);
    }
}

void OutputNoteTracker::Track (const juce::uint8* data, int numBytes) noexcept
{
    if (numBytes != 3)
        return;

    const int type = data[0] & 0xF0;
    auto& channel = channels[(size_t) (data[0] & 0x0F)];
    const int data1 = data[1] & 0x7F;

    if (type == 0x90 && data[2] > 0)
    {
        // The count stops at 65535, because wrapping to 0 would lose the note.
        if (channel.notes[(size_t) data1] != 0xFFFF)
            ++channel.notes[(size_t) data1];
    }
    else if (type == 0x90 || type == 0x80)
    {
        // A note-off without a counted note-on is ignored, so the unsigned count can't wrap.
        if (channel.notes[(size_t) data1] != 0)
            --channel.notes[(size_t) data1];
    }
    else if (type == 0xB0)
    {
        const bool down = data[2] > 63;

        // Controllers 120 and 123 to 127 clear the counts but leave the pedals as they are; 122
        // changes nothing.
        if (data1 == 120 || data1 > 122)
            channel.notes = {};
        else if (data1 == 121)
            channel.sustain = channel.sostenuto = channel.hold2 = false;
        else if (data1 == 69)
            channel.hold2 = down;
        else if (data1 == 66)
            channel.sostenuto = down;
        else if (data1 == 64)
            channel.sustain = down;
    }
}

void OutputNoteTracker::Track (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
        Track (event.data, event.numBytes);
}

void OutputNoteTracker::WriteReleases (juce::MidiBuffer& destination, int position)
{
    const Channel nothing;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        WriteChannelReleases (ch, channels[(size_t) ch], nothing, destination, position, true);
        channels[(size_t) ch] = {};
    }
}

void OutputNoteTracker::WriteReleasesBeyond (const OutputNoteTracker& reference, juce::MidiBuffer& destination,
                                             int position) const
{
    for (int ch = 0; ch < numChannels; ++ch)
        WriteChannelReleases (ch, channels[(size_t) ch], reference.channels[(size_t) ch], destination, position, false);
}

void OutputNoteTracker::WriteChannelReleases (int ch, const Channel& on, const Channel& reference,
                                              juce::MidiBuffer& destination, int position, bool allNotesOff)
{
    int total = 0;

    for (int note = 0; note < numNotes; ++note)
        total += std::max (0, on.notes[(size_t) note] - reference.notes[(size_t) note]);

    const bool oncePerNote = total > noteCountForAllNotesOff;

    for (int note = 0; note < numNotes; ++note)
    {
        // A count of 3 here against 1 in the reference gives 2 note-offs; 1 against 3 gives none.
        const int excess = std::max (0, on.notes[(size_t) note] - reference.notes[(size_t) note]);
        const int releases = oncePerNote ? std::min (excess, 1) : excess;

        for (int i = 0; i < releases; ++i)
            AddMessage (destination, 0x80 | ch, note, 0, position);
    }

    // Controller 123 would also end notes the reference still holds, so only WriteReleases asks
    // for it. With 43 keys on three times each, the total of 129 gives 43 note-offs and then this
    // message.
    if (oncePerNote && allNotesOff)
        AddMessage (destination, 0xB0 | ch, 123, 0, position);

    if (on.sustain && ! reference.sustain)
        AddMessage (destination, 0xB0 | ch, 64, 0, position);

    if (on.sostenuto && ! reference.sostenuto)
        AddMessage (destination, 0xB0 | ch, 66, 0, position);

    if (on.hold2 && ! reference.hold2)
        AddMessage (destination, 0xB0 | ch, 69, 0, position);
}
