#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The name a catalogue entry is shown and looked up by: the plug-in's name, with the format or identifier added
// where names of different entries would otherwise collide.
juce::String PluginDisplayName (const juce::PluginDescription& description);
