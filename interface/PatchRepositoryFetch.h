#pragma once

#include "interface/PatchRepositoryList.h"
#include "interface/WebFetch.h"

#include <juce_core/juce_core.h>

#include <vector>

// One collection of a repository manifest: a ZIP of patches unpacked into a folder of its name.
struct RepositoryCollection
{
    juce::String name;
    juce::URL zipAddress;
};

// What a successful fetch hands to the installer.
struct FetchedRepository
{
    juce::File staging;
    juce::File target;
    RepositoryInfo info;
};

// The caps on what a repository may send. The totals hold for the whole repository, over all its collections, and
// neither download nor unpacking may take the last reserve of free space on its disk.
struct RepositoryLimits
{
    int64_t maxManifestBytes = int64_t { 1 } << 20;
    int maxCollections = 64;
    int64_t maxZipBytes = int64_t { 2 } << 30;
    int64_t maxTotalZipBytes = int64_t { 2 } << 30;
    int64_t maxTotalUnpackedBytes = int64_t { 4 } << 30;
    int64_t freeSpaceReserveBytes = int64_t { 256 } << 20;
    int timeoutMs = 15000;
    // For each download, from connecting to its last byte.
    int deadlineMs = 10 * 60 * 1000;
};

// Downloads an address into out; local files are allowed. Stops with "Repository download cancelled" when the pool
// job or thread that runs it is asked to stop.
juce::Result DownloadRepository (const juce::URL& address, juce::OutputStream& out,
                                 const RepositoryLimits& limits = {});

// Reads the manifest at the address, downloads every collection and unpacks it into a new staging folder
// (".ryn3-repository-<uuid>") inside the patches folder. On failure nothing but the temporary files was made, and
// they are gone again.
juce::Result FetchPatchRepository (const juce::String& addressText, const juce::File& patchesFolder,
                                   FetchedRepository& fetched, const RepositoryLimits& limits = {});

// A new name for a folder of the installer: prefix followed by a random UUID as 32 lower-case hex digits.
juce::String RepositoryFolderName (const juce::String& prefix);

// Deletes a folder with everything in it, trying up to five times 50 ms apart.
void DeleteFolderPatiently (const juce::File& folder);
