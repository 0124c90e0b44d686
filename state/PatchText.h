#pragma once

#include "state/ArchiveFileTree.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// What a patch load could not build, kept so that the next save writes it back unchanged.
struct UnavailablePatchModules
{
    // Slot number as written in the loaded patch -> the module's exact entry text, from "host" to its closing brace.
    std::map<int, juce::String> texts;
    // The loaded patch's resource folder; null when there was none or copying it failed.
    std::shared_ptr<ArchiveFileTree> resources;
    // The texts came from a patch from elsewhere: a save that writes them again does not vouch for them.
    bool fromElsewhere = false;
};

// The patch name a path or name saves under; false when the name cannot be written into a patch header.
bool PatchNameFromPath (const std::string& pathOrName, std::string& name);

// The module name as the patch writes it after "host N : ": bare when it holds only letters, digits, spaces and
// underscores, quoted otherwise; false for an empty name or one holding a double quote.
bool FormatPatchModuleName (const std::string& name, std::string& out);

// Appends the saved text of slot; false when there is none.
bool WriteUnavailableModule (const UnavailablePatchModules& modules, int slot, juce::String& text);

// Copies a resource tree into another, recursively; data already in `to` is never replaced.
void CopyArchiveResources (const ArchiveFileTree& from, FileTree& to);

// The folder beside a plain-text patch that carries its resources: named exactly like the patch, directly in the
// patch file's folder; none when there is no such folder.
juce::File ResourceFolderBeside (const juce::String& path, const std::string& patchName);

// Copies a folder on disk into a tree, recursively, without replacing data already there. Only what lies in the
// folder goes: a link to a folder, a link to a file outside the folder, and whatever is no regular file (a pipe, a
// device) are left out, each refusal (FileRefusal) appended to refused when given, and never read, so a patch folder
// cannot pull in files from elsewhere. False when the folder or a file in it cannot be read, or the tree refuses one.
bool CopyFolderIntoTree (FileTree& to, const juce::File& folder, std::vector<std::string>* refused = nullptr);

std::shared_ptr<const juce::MemoryBlock> MakeSharedMemoryBlock (const void* data, size_t size);
