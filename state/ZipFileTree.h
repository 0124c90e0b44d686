#pragma once

#include "state/FileTree.h"

#include <juce_core/juce_core.h>

#include <string>
#include <unordered_map>
#include <vector>

// A read-only view of a ZIP file, used for zipped script bundles. The view stands for the entries below its prefix
// (empty for the whole archive, otherwise a folder path ending in "/"). Children from GetChild belong to the caller.
// Symbolic-link entries and entries whose names leave the archive are never read or listed.
class ZipFileTree : public FileTree
{
public:
    ZipFileTree (const juce::File& file, const juce::String& folderPrefix);

    bool SaveToFile (const std::string&) const override { return false; }
    bool Serialize (ByteBuffer&) const override { return false; }
    std::string GetRelativePath() const override { return {}; }
    std::string GetPath() const override { return prefix.toStdString(); }
    // Whether any entry lies below the prefix; the name is not consulted.
    bool Exists (const std::string& name) const override;
    bool IsFolder (const std::string&) const override { return false; }
    int32_t ListFiles (std::vector<std::string>& out, bool recursive, const std::string& filter) const override;
    FileTree* GetChild (const std::string& name) override;
    FileTree* GetOrCreateChild (const std::string&, bool) override { return nullptr; }
    bool IsValid() const override { return false; }
    bool WriteFile (const std::string&, const void*, int32_t) override { return false; }
    // The first entry, in the ZIP's order, named name or ending in "/" + name (case ignored); the prefix plays no part.
    std::string ReadFile (const std::string& name, ByteBuffer& out) const override;
    TextTreeNode* ReadTextTree (const std::string&) const override { return nullptr; }
    ByteBuffer* GetData() override { return nullptr; }

private:
    bool IsReadable (int index) const;

    juce::File zipFile;
    mutable juce::ZipFile reader;
    juce::String prefix;
    // The readable entries by the last part of their names in lower case, each list in the ZIP's order: a bank reads
    // one entry for each of its regions, and looking through every entry each time grew as their count squared.
    std::unordered_map<std::string, std::vector<int>> entriesByName;
};
