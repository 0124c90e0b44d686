#pragma once

#include "rack_api/SkelmorFrame.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Every event of the buffer as its bytes, in order.
std::vector<Bytes> EventsOf (const juce::MidiBuffer& buffer);
// Events as "90 3C 64" text, for readable failures.
std::string Describe (const std::vector<Bytes>& events);
// Only the note-on, note-off and pitch-bend events.
std::vector<Bytes> NoteEvents (const std::vector<Bytes>& events);

// A voice in its first frame at a whole or fractional pitch.
SkelmorFrame::Voice MakeVoice (int32_t nid, float pitch, int32_t string = -1, float strike = 100.0f, bool legato = false);
// The voice one frame older at a new pitch.
void Advance (SkelmorFrame::Voice& voice, float pitch);

// Notes as a stream of events: every note-on must be switched off before the stream ends, and never twice.
struct NoteLedger
{
    void Add (const std::vector<Bytes>& events);
    int32_t Sounding() const;

    int32_t noteOns = 0;
    int32_t strayNoteOffs = 0;
    int32_t held[16][128] {};
};
