#pragma once

#include "common/CatalogueList.h"
#include "modules/framework/ModuleAPI.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <string>

// The lists of the module catalogue in the engine's storage order, which holds categories 0, 1, 2, 4, 3, 5, 6:
// MIDI-effect plug-ins, instruments, audio effects, Wexbow note modules, note modules, reserved, trackers.
using CatalogueLists = std::array<CatalogueList, 7>;

// The storage index of a catalogue category 0 to 6.
constexpr size_t CatalogueListIndex (int category)
{
    return category == 3 ? 4 : category == 4 ? 3 : (size_t) category;
}

// Rebuilds categories 1 to 6 with the built-in kinds and trackers and, in categories 0 to 2, the plug-ins described
// by the "VST3_*.txt" files below the data folder's "Plugins" folder. Each list is built aside and put in place in
// one step, so a reader on another thread finds the old content or the new. Message thread.
void BuildModuleCatalogue (ModuleAPI& api, CatalogueLists& lists);

// A built-in entry of manufacturer "QUORVANE", for the caller to change before adding it.
juce::PluginDescription MakeBuiltInDescription (const std::string& name, const std::string& descriptiveName);

// Adds a built-in entry of the given manufacturer to a list.
void AddBuiltInModule (CatalogueList& list, const juce::String& name, juce::String manufacturer,
                       juce::String descriptiveName);
