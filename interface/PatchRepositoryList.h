#pragma once

#include "state/PatchRepository.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Repository, collection and list-key names: they become folder names, so nothing that could leave or confuse a
// folder is allowed.
bool IsValidRepositoryName (const juce::String& name);

// Trims text in place and answers the address of the repository's manifest, or an empty URL for text that is not a
// usable address. A leading "~" or "/" is a local folder; text without a scheme is taken as https.
juce::URL ParseRepositoryAddress (juce::String& text);
// The manifest's folder address, parameters included.
std::string BaseAddressOf (const juce::URL& manifest);

// "Preferences/repositories.txt" in the data folder.
juce::File RepositoryListFile();
// Appends the listed repositories; a missing file is an empty list. Entries with bad names or unusable addresses are
// skipped; a damaged file fails with "Could not read " and its path and adds nothing.
juce::Result ReadRepositoryList (const juce::File& file, std::vector<RepositoryInfo>& repositories);
// Rewrites the list through a temporary file: the existing entries except one with the added entry's address, then
// the added entry.
juce::Result SaveRepositoryList (const juce::File& file, const std::vector<RepositoryInfo>& existing,
                                 const RepositoryInfo& added);

class TextTreeNode;
class TextTreePool;

// The one node of a list file or manifest (UTF-16 with its byte-order mark, else UTF-8 with or without one); null
// unless a node was read without a syntax error and nothing but spaces, tabs and line ends follows it.
TextTreeNode* ParseStateDocument (const juce::MemoryBlock& bytes, TextTreePool& pool);
