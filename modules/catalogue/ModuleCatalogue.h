#pragma once

#include "common/CatalogueList.h"
#include "rack_api/ModuleAPI.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

// Rebuilds categories 1 to 6 with the built-in kinds and trackers and, in categories 0 to 2, the plug-ins described
// by the "VST3_*.txt" files below the data folder's "Plugins" folder. Each list is built aside and put in place in
// one step, so a reader on another thread finds the old content or the new. Message thread.
void BuildModuleCatalogue (ModuleAPI& api, CatalogueLists& lists);

// A built-in entry of manufacturer "QUORVANE", for the caller to change before adding it.
juce::PluginDescription MakeBuiltInDescription (const std::string& name, const std::string& descriptiveName);

// Adds a built-in entry of the given manufacturer to a list.
void AddBuiltInModule (CatalogueList& list, const juce::String& name, juce::String manufacturer,
                       juce::String descriptiveName);
