#pragma once

#include "tools/track_offline/TruthNotes.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Writes a fixture as track-offline reads it: NAME.wav (mono 32-bit float at the rate) and NAME.tsv (the notes
// played), in folder; false when either cannot be written.
bool WriteFixtureRecording (const juce::File& folder, const std::string& name, const std::vector<float>& samples, int rate,
                            const std::vector<TruthNote>& truth);
// The same with one WAV channel per entry of channels, each frames long.
bool WriteFixtureRecording (const juce::File& folder, const std::string& name, const std::vector<const float*>& channels,
                            int frames, int rate, const std::vector<TruthNote>& truth);
