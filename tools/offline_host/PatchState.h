#pragma once

#include <juce_core/juce_core.h>

// A patch file as the plug-in's state chunk: the patch archive the product saves (the patch with its embedded
// resources), or a patch text with the resource folder beside it, checked and packed into an archive. Empty, with the
// reason in error, when the file cannot be read or is not a patch.
juce::MemoryBlock PatchFileAsStateChunk (const juce::File& patchFile, juce::String& error);
// The same chunk inside the component state a VST3 host keeps for the plug-in.
juce::MemoryBlock PatchFileAsPluginState (const juce::File& patchFile, juce::String& error);
