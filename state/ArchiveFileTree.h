#pragma once

#include "state/FileTree.h"

#include <map>
#include <memory>

// An in-memory tree of named entries: the body of a patch archive and of sampler bank archives. Every entry is itself
// an ArchiveFileTree, carrying bytes and entries of its own. Children handed out by GetChild and GetOrCreateChild stay
// owned by their parent. The first write of a name wins.
//
// Packed, a tree is one zstd frame around this image (all words unsigned 32-bit little-endian):
//   0x2C0, 0x202, then the root's entry list;
//   entry list: count, then count entries in byte-wise name order;
//   entry: tag 0x457, the name and a NUL, the data length, the data, the entry's own entry list.
class ArchiveFileTree : public FileTree
{
public:
    static constexpr uint32_t HeaderWord1 = 0x2C0;
    static constexpr uint32_t HeaderWord2 = 0x202;
    static constexpr uint32_t EntryTag = 0x457;
    static constexpr int32_t MaxListDepth = 128;
    // Entries in a whole tree, folders included. Patch archives hold their text and the resources of their modules,
    // a few hundred at most; more is refused before they are made.
    static constexpr uint32_t MaxEntries = 65536;

    ArchiveFileTree() = default;

    // Rebuilds a tree from a decompressed image; null on any format error, with nothing left behind. The caller
    // owns the result.
    static ArchiveFileTree* FromBytes (const uint8_t* bytes, int32_t size);

    // The image packed at the archive's own level (ArchivePacker) as one zstd frame that records its content size and
    // checksum; false (out untouched) when it cannot be made.
    bool Serialize (ByteBuffer& out) const override;
    // Replaces the file at path with the packed archive through a temporary file; the old file survives a failure.
    bool SaveToFile (const std::string& path) const override;

    std::string GetRelativePath() const override { return {}; }
    std::string GetPath() const override { return {}; }
    bool Exists (const std::string& name) const override;
    bool IsFolder (const std::string& name) const override;
    int32_t ListFiles (std::vector<std::string>& out, bool recursive, const std::string& filter) const override;
    FileTree* GetChild (const std::string& name) override;
    FileTree* GetOrCreateChild (const std::string& name, bool create) override;
    bool IsValid() const override { return ! entries.empty(); }
    bool WriteFile (const std::string& name, const void* bytes, int32_t count) override;
    std::string ReadFile (const std::string& name, ByteBuffer& out) const override;
    ByteBuffer* GetData() override { return &data; }

    std::map<std::string, std::unique_ptr<ArchiveFileTree>> entries;
    ByteBuffer data;
};

struct ArchiveCursor
{
    const uint8_t* current;
    const uint8_t* end;
};

// Appends tree's entry list to an image.
void WriteArchiveEntries (const ArchiveFileTree& tree, ByteBuffer& image);
// The whole image of tree: the header words and the root's list. largeDataEnd comes back as the offset just past the
// data of the last entry (in image order) holding at least largeBytes, or 0 when none does. Throws std::bad_alloc when
// the memory cannot be had.
ByteBuffer ArchiveImage (const ArchiveFileTree& tree, int32_t largeBytes, int64_t& largeDataEnd);
// Reads one entry list into tree; false on any format error or when the list holds more than entriesLeft entries
// (entries already added stay in tree). entriesLeft goes down by the entries read.
bool ReadArchiveEntries (ArchiveFileTree& tree, ArchiveCursor& cursor, int32_t depth, uint32_t& entriesLeft);
