#pragma once

#include "interface/PatchRepositoryFetch.h"
#include "state/ResourceLocation.h"

#include <juce_core/juce_core.h>

#include <string>

class ModuleAPI;

// How long an install waits for another process's install before it gives up.
constexpr int RepositoryLockTimeoutMs = 30000;

// Moves a staged repository into place as one transaction: the user's own files inside an installed repository's
// folder are carried over, the list file records the repository, and any failure puts the previous installation back.
juce::Result InstallRepository (const juce::File& staging, const juce::File& target, const juce::File& listFile,
                                const RepositoryInfo& info);

// Fetches the repository at the address into the patches folder and installs it; info is filled only on success.
// Any staging folder is gone afterwards.
juce::Result AddPatchRepository (const juce::File& patchesFolder, const std::string& address, RepositoryInfo& info,
                                 const juce::File& listFile = RepositoryListFile());
// The same into the module API's "patches" location.
juce::Result AddPatchRepository (ModuleAPI& api, const std::string& address, RepositoryInfo& info);

