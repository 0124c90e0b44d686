#pragma once

#include "state/ArchiveFileTree.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// Packs archive trees into their one zstd frame, and keeps, for each compression level, the packed head of the last
// archive it packed: an archive whose large files are unchanged since packs again without compressing them anew.
//
// The frame holds the image's head compressed: the image up to the end of its last entry of at least largeEntryBytes
// (the whole image when it has none, or when more than storedTailBytes follow it). The rest, the patch text and the
// small entries that change from one save to the next, follows in the same frame stored as it is. One frame, one
// content size and one checksum of the whole image: any zstd reader reads it as a frame packed in one piece, and
// packing the same tree gives the same bytes whatever the packer kept.
//
// Pack may run on several threads at once; each compresses outside the lock, and the last to finish is kept.
class ArchivePacker
{
public:
    // zstd's strongest level: patch files are written once and read often.
    static constexpr int archiveLevel = 22;
    // A host waits on its own thread for its state at every save, autosave and session close.
    static constexpr int hostStateLevel = 1;
    static constexpr int32_t largeEntryBytes = 1 << 18;
    static constexpr int32_t storedTailBytes = 1 << 20;

    struct Packed
    {
        // Empty when the archive could not be packed.
        juce::MemoryBlock bytes;
        // How many bytes of the image this call compressed; 0 when the kept head served.
        int64_t packedAnew = 0;
    };

    Packed Pack (const ArchiveFileTree& tree, int level);

private:
    struct Head;

    std::mutex mutex;
    std::map<int, std::shared_ptr<const Head>> heads;
};
