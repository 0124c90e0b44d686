#pragma once

#include <juce_core/juce_core.h>

// The recordings the example patches under examples/trackers/ are rendered over, each with the notes played, written
// into folder as NAME.wav and NAME.tsv, all from the General MIDI sound font at 48 kHz: "tracker-guitar" (steel
// guitar), "tracker-bass" (fingered bass), "tracker-cello", "tracker-wind" (alto saxophone), and "tracker-hex": six
// guitar renders, one a string, each on the channel the hexaphonic trackers read it from by default (string s on
// channel 7 - s) with its neighbours bleeding in 20 dB down. Each phrase holds single notes across the
// instrument's range at two velocities, repeated notes, legato runs, and chords or double stops where the instrument
// plays them. False, with the reason on the error stream, when fluidsynth or the sound font is missing or a file
// cannot be written.
bool WriteTrackerExampleFixtures (const juce::File& folder);
