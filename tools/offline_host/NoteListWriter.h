#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

// Pairs note-ons with their note-offs (same channel and key) into notes; timestamps of the sequence are seconds.
struct HeardNote
{
    double onset = 0.0;
    double offset = 0.0;
    int key = 0;
    int channel = 1;
};

std::vector<HeardNote> CollectNotes (const juce::MidiMessageSequence& sequence, double endOfAudio);

// One note a line: onset seconds, offset seconds, MIDI key, tab-separated.
std::string FormatNoteList (const std::vector<HeardNote>& notes);
