#pragma once

#include "state/FileTree.h"

#include <juce_core/juce_core.h>

#include <memory>

// A folder on disk, usually inside the data folder. Children from GetChild and GetOrCreateChild belong to the caller.
// Names are paths relative to the folder and must pass IsConfinedFileName; other names are refused.
class FileFileTree : public FileTree
{
public:
    // The tree stands for base/name; with create set, a missing folder there is made (a failure is not reported).
    FileFileTree (const juce::File& base, const std::string& name, bool create);

    bool SaveToFile (const std::string&) const override { return false; }
    bool Serialize (ByteBuffer&) const override { return false; }
    // The folder's path relative to the data folder.
    std::string GetRelativePath() const override;
    std::string GetPath() const override { return folder.getFullPathName().toStdString(); }
    bool Exists (const std::string& name) const override;
    bool IsFolder (const std::string& name) const override;
    // filter is a wildcard pattern ("*.lua"; alternatives with ";" or ","; case ignored). Appends folders first, then
    // files, each as its path relative to the folder and in path order; names beginning with "." are left out.
    int32_t ListFiles (std::vector<std::string>& out, bool recursive, const std::string& filter) const override;
    FileTree* GetChild (const std::string& name) override;
    FileTree* GetOrCreateChild (const std::string& name, bool create) override;
    bool IsValid() const override { return folder.isDirectory(); }
    // Replaces folder/name through a temporary file. A count of 0 removes the file instead. False when a folder
    // stands at that path or the write fails; the old file then stays as it was.
    bool WriteFile (const std::string& name, const void* data, int32_t count) override;
    // Reads folder/name through LoadFileBytes, so packed files come back unpacked.
    std::string ReadFile (const std::string& name, ByteBuffer& out) const override;
    // The contents of the file that the tree's own path names, loaded on first use and kept; null while it is empty
    // or missing.
    ByteBuffer* GetData() override;

    const juce::File& GetFolder() const { return folder; }

private:
    juce::File Resolve (const std::string& name) const;

    juce::File folder;
    std::unique_ptr<ByteBuffer> cache;
};
