#pragma once

#include "state/ByteBuffer.h"
#include "state/TextTree.h"

#include <cstdint>
#include <string>
#include <vector>

// The one interface through which named files in a folder-like place are read and written: an in-memory archive, a
// folder on disk or a ZIP file. Callers hold a tree through a FileTree pointer and delete it through it; whether a
// child returned by GetChild or GetOrCreateChild belongs to the caller depends on the kind (see each kind).
// Every name handed to a tree must pass IsConfinedFileName; a tree refuses other names.
class FileTree
{
public:
    virtual ~FileTree() = default;

    // Archive trees only: write or append the compressed archive; true when it was produced.
    virtual bool SaveToFile (const std::string& path) const = 0;
    virtual bool Serialize (ByteBuffer& out) const = 0;

    virtual std::string GetRelativePath() const = 0;
    virtual std::string GetPath() const = 0;
    virtual bool Exists (const std::string& name) const = 0;
    virtual bool IsFolder (const std::string& name) const = 0;
    // Appends names to out and answers out's size afterwards.
    virtual int32_t ListFiles (std::vector<std::string>& out, bool recursive, const std::string& filter) const = 0;
    virtual FileTree* GetChild (const std::string& name) = 0;
    virtual FileTree* GetOrCreateChild (const std::string& name, bool create) = 0;
    virtual bool IsValid() const = 0;
    virtual bool WriteFile (const std::string& name, const void* data, int32_t count) = 0;
    virtual bool WriteBuffer (const std::string& name, const ByteBuffer& data);
    // Error text, empty on success. Folder and ZIP trees replace out's contents, archive trees append to it.
    virtual std::string ReadFile (const std::string& name, ByteBuffer& out) const = 0;
    // The parsed state text of a file, without a pool: the caller owns the tree (delete the root). Null when the file
    // cannot be read or holds no state text.
    virtual TextTreeNode* ReadTextTree (const std::string& name) const;
    virtual ByteBuffer* GetData() = 0;
};

// The largest file that a tree or the file layer loads into memory; outside input declaring more is refused before
// anything is allocated.
constexpr int64_t MaxFileBytes = int64_t { 512 } << 20;

// A name that stays inside its tree: not empty, not absolute (no leading "/" or "~"), no ".." part, no NUL and no
// backslash. Outside input (archives, patches, module state) names files, so every tree checks its names with this.
bool IsConfinedFileName (const std::string& name);
