#pragma once

#include <juce_core/juce_core.h>

#include <utility>

// The data folder's "Plugins" folder, where the plug-in scanner writes one description file per plug-in.
juce::File GetPluginsFolder();

// True for the maker's own plug-ins, which the rack never hosts.
bool IsOwnProductPlugin (const juce::String& name);

// The first candidate (key, value) in key order for which no "<key>.txt" exists anywhere below the "Plugins" folder
// (names compared exactly); two empty texts when every candidate has one or the folder is missing.
std::pair<juce::String, juce::String> FindUnscannedPlugin (const juce::StringPairArray& candidates);
