#pragma once

#include "tools/track_offline/TruthNotes.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

// The recordings the example patches under examples/trackers/ are played over, from the General MIDI sound font at
// 48 kHz: "tracker-guitar" (steel guitar), "tracker-bass" (fingered bass), "tracker-cello", "tracker-wind" (alto
// saxophone), and "tracker-hex": six guitar renders, one a string, each on the channel the hexaphonic trackers read it
// from by default (string s on channel 7 - s) with its neighbours bleeding in 20 dB down. Each holds single notes
// across the instrument's range at two velocities, repeated notes and a legato run, then, from chordsFrom on, chords
// or double stops where the instrument plays them.
namespace TrackerExampleFixtures
{
    constexpr int sampleRate = 48000;

    struct Recording
    {
        std::string name;
        // One channel, or eight for "tracker-hex".
        std::vector<std::vector<float>> channels;
        std::vector<TruthNote> truth;
        // Seconds at which the chords start; the end of the recording where there are none.
        double chordsFrom = 0.0;
    };

    const std::vector<std::string>& Names();
    // Empty, with the reason in error, when fluidsynth or the sound font is missing or rendering fails.
    std::optional<Recording> Render (const std::string& name, std::string& error);
    // Writes every recording into folder as NAME.wav and NAME.tsv; false, with the reason on the error stream, when
    // one cannot be rendered or written.
    bool WriteAll (const juce::File& folder);
}
