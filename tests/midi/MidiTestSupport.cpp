/*
 * Turns MIDI buffers into byte vectors that tests can compare or print, and builds and ages voices
 * for the modules under test. The ledger follows such events over many calls, counting the notes
 * held per channel and key.
 */
#include "tests/midi/MidiTestSupport.h"

#include <cstdio>

std::vector<Bytes> EventsOf (const juce::MidiBuffer& buffer)
{
    std::vector<Bytes> events;
    for (const auto event : buffer)
        events.emplace_back (event.data, event.data + event.numBytes);
    return events;
}

std::string Describe (const std::vector<Bytes>& events)
{
    std::string text;
    for (const auto& event : events)
    {
        for (const auto byte : event)
        {
            // Two hex digits and the terminator fit.
            char hex[4];
            std::snprintf (hex, sizeof (hex), "%02X", byte);
            text += hex;
            text += ' ';
        }
        text += "| ";
    }
    return text;
}

std::vector<Bytes> NoteEvents (const std::vector<Bytes>& events)
{
    std::vector<Bytes> notes;
    for (const auto& event : events)
    {
        // Drops the channel bits, so 0x91 and 0x9F both count as 0x90. Events must not be empty.
        const int status = event[0] & 0xF0;
        if (status == 0x80 || status == 0x90 || status == 0xE0)
            notes.push_back (event);
    }
    return notes;
}

SkelmorFrame::Voice MakeVoice (int32_t nid, float pitch, int32_t string, float strike, bool legato)
{
    SkelmorFrame::Voice voice;
    InitVoice (voice, nid, (int32_t) std::lround (pitch), legato, string, pitch, strike, 0.5f);
    voice.age = 1;
    return voice;
}

void Advance (SkelmorFrame::Voice& voice, float pitch)
{
    // Both histories move on together; the pressure repeats its newest value.
    PushHistory (voice.pitch, voice.pitchHead, pitch);
    PushHistory (voice.pressure, voice.pressureHead, voice.NewestPressure());
    ++voice.age;
}

void NoteLedger::Add (const std::vector<Bytes>& events)
{
    for (const auto& event : events)
    {
        const int status = event[0] & 0xF0, channel = event[0] & 0x0F;
        // A note-on of velocity 0 fails this test and is counted as a note-off below.
        if (status == 0x90 && event[2] > 0)
        {
            ++held[channel][event[1]];
            ++noteOns;
        }
        else if (status == 0x80 || status == 0x90)
        {
            // A stray note-off must not push the count below zero, or it would cancel a later
            // note-on.
            if (held[channel][event[1]] > 0)
                --held[channel][event[1]];
            else
                ++strayNoteOffs;
        }
    }
}

int32_t NoteLedger::Sounding() const
{
    int32_t total = 0;
    for (const auto& channel : held)
        for (const auto count : channel)
            total += count;
    return total;
}
