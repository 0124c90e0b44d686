#pragma once

#include <juce_core/juce_core.h>

// A patch file as the state a VST3 host keeps for the plug-in: the patch archive the product saves (the patch with
// its embedded resources), or a patch text with the resource folder beside it, checked and packed into an archive,
// wrapped as the plug-in's state chunk, inside the host's component state. Empty, with the reason in error, when the
// file cannot be read or is not a patch.
juce::MemoryBlock PatchFileAsPluginState (const juce::File& patchFile, juce::String& error);
