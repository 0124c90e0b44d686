#pragma once

#include "rack_api/ModuleAPI.h"
#include "modules/framework/VSTHostProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class ModuleEngine;
struct LoadData;

// The module factory: the processor for a catalogue entry or a slot read back from a patch. Nothing when it cannot
// build one; error then usually holds the text for the user.
std::unique_ptr<VSTHostProcessor> CreateVST (ModuleAPI& api, ModuleEngine& engine,
                                             const juce::PluginDescription& description, const LoadData& state,
                                             PluginHostID hostId, juce::String& error);

// The factory wrapped for a slot: error empty and processor set on success; otherwise the factory's text, or
// "Plugin <identifier> could not be loaded" when it said nothing.
juce::String CreateSharedProcessor (ModuleAPI& api, ModuleEngine& engine, const juce::PluginDescription& description,
                                    std::shared_ptr<VSTHostProcessor>& processor, const LoadData& state,
                                    PluginHostID hostId);
