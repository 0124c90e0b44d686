#pragma once

#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/pluck/SampledGuitar.h"

#include <vector>

// The phrases the tracking baselines are measured on: plucked (normalised to -6 dBFS peak over pink noise at -80 dB)
// and, for the sound font, note lists.
namespace GuitarPhrases
{
    // Strummed down, 1.2 s each: E, A, D, G, C and Am in the open position.
    PluckedRecording OpenChords (int rate);
    // Root, fifth and octave on the low strings, 0.8 s each.
    PluckedRecording PowerChords (int rate);
    // The notes of C, Am and G plucked one string at a time, 0.3 s apart, each left ringing through the chord.
    PluckedRecording RingingArpeggios (int rate);
    // Pairs on neighbouring strings (thirds, fourths, sixths), or octave shapes two strings apart, 0.7 s each.
    PluckedRecording Dyads (int rate, bool octaves);
    // Six chords of one to six notes for the sound font, 1.2 s each.
    std::vector<SampledGuitar::PhraseNote> SampledChords();

    // Single notes with moving pitch, 1.2 s apart, and the notes played (PluckedGuitar::PitchAt gives each one's
    // pitch curve).
    struct MovingPhrase
    {
        PluckedRecording recording;
        std::vector<PluckedNote> notes;
    };
    // Bends up and down by one and two semitones, 150 ms after the pluck, reached in 150 ms.
    MovingPhrase Bends (int rate);
    // Vibrato of 30 cents at 5.5 Hz.
    MovingPhrase Vibrato (int rate);
    // Slides of three to five semitones over 250 ms.
    MovingPhrase Slides (int rate);
    // Single notes for the sound font, 1.2 s apart, bent up or down by one or two semitones with the pitch wheel.
    std::vector<SampledGuitar::PhraseNote> SampledBends();
}
