#pragma once

#include "state/ArchiveFileTree.h"
#include "state/TextTree.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Hung on a parsed patch by the reload at a new sample rate; defined by the interface, which owns the records it
// carries.
struct PatchReloadInfo;

struct PatchModuleEntry
{
    int32_t slot = 0;
    std::string name;
    // Owned by the parsed patch's pool.
    TextTreeNode* block = nullptr;
    // Byte span of the entry in the patch text: its "host" key to just after its closing brace.
    int32_t start = 0;
    int32_t end = 0;
    bool chainHead = false;
    // Position inside its chain; -1 when the module is not placed in the layout.
    int32_t chainIndex = -1;
};

// A patch read and checked completely, before anything in the rack changes.
struct ParsedPatch
{
    ParsedPatch() = default;
    ParsedPatch (const ParsedPatch&) = delete;
    ParsedPatch& operator= (const ParsedPatch&) = delete;

    // The patch's resource folder inside the archive, sharing ownership of the archive; null when absent.
    std::shared_ptr<ArchiveFileTree> GetArchiveFolder() const;

    std::shared_ptr<ArchiveFileTree> archive;
    // The text being parsed; not owned.
    const ByteBuffer* text = nullptr;
    TextTreePool pool;
    std::string name;
    std::vector<PatchModuleEntry> modules;
    std::shared_ptr<PatchReloadInfo> reloadInfo;
    // Until the loader knows better, a patch comes from elsewhere: its saved paths reach only the resource folders and
    // its own folder.
    bool fromElsewhere = true;
};

// The longest patch text read. Hand-made patches of a full rack stay below a megabyte; resources travel as archive
// entries, not text.
constexpr int32_t MaxPatchTextBytes = 16 << 20;

// Whether the module's saved block reads its "program" line raw, as the two ported synthesizers write it.
bool HasRawProgramLine (const std::string& moduleName);

// ParsePatch's error for an archive that could not be read.
constexpr const char* unreadableArchiveText = "Could not read the patch archive.";

// Parses text, or, without one, the patch entry of patch.archive. Text longer than MaxPatchTextBytes is invalid. path
// only names the archive entry and the file in the error text. On failure error is set, as "Invalid patch contents in
// FILE: REASON: line N" (no file without a path, no line where none is to blame), and patch is only fit for destruction.
bool ParsePatch (ParsedPatch& patch, const ByteBuffer* text, const juce::String& path, juce::String& error);
