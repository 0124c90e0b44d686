#pragma once

#include <juce_core/juce_core.h>

// An SFZ bank of plucked strings for the sampler: one group "Pluck" of four regions, rooted at keys 40, 52, 64 and 76,
// each a 3-second pluck peaking at -6 dBFS in samples/pluckKEY.wav (48 kHz), named relative to folder/plucks.sfz.
// Answers the bank file, or none when something could not be written.
juce::File WritePluckBank (const juce::File& folder);

// The patch "Plucks": Tavrel 3, the chain and a Sampler playing the group of the bank "plucks.sfz" on layer 0, the bank
// in the patch's own folder ("Plucks" beside the patch file), written there with its samples. False when something
// could not be written.
bool WritePluckBankPatch (const juce::File& patchFile);
