#pragma once

#include "state/ByteBuffer.h"
#include "state/FileTree.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

class FileFileTree;

// Packing codes reported by LoadFileBytes.
enum FilePacking : int32_t
{
    PackingNone = 0,
    PackingZstd = 1,
    PackingXz = 2
};

// Every operation here answers an error text that is empty on success; nothing is thrown.

// How far packed data may grow when it is unpacked. Sound read from outside is bounded by its packed size, so that a
// few kilobytes of packed zeros (named ".wav.zst", or recognised as a zstd frame whatever they are called) cannot make
// a reader allocate and unpack hundreds of megabytes before any header is read: at most perPackedByte bytes for each
// packed one, or atLeast bytes, whichever is more. Every unpacking is bounded by MaxFileBytes as well.
struct UnpackLimit
{
    // 0 leaves only MaxFileBytes.
    int64_t perPackedByte = 0;
    int64_t atLeast = 0;

    int64_t MostBytes (int64_t packedBytes) const;
};

// The tree a name opens: no name, the data folder; a name ending in ".zip" or ".specarchive" (a sampler's spectral
// archive), a view of that ZIP file (absolute path); otherwise, with asArchiveFile, the patch archive in that file
// (absolute path; null unless it is a zstd archive); otherwise the data folder's child folder of that relative name,
// created when create is set. The caller owns it.
FileTree* OpenFileTree (const char* name, bool asArchiveFile, bool create);

// A tree over the data folder itself; null when there is no data folder path.
FileFileTree* OpenDataFolderTree();

// Reads a whole file into out (an empty buffer), unpacking zstd (".zst", or any file that begins with a zstd frame
// header) and xz (".xz") within the limit. A ".bookmark" file inside the data folder's "Bookmarks" store stands for
// the file whose path it holds. packing (may be null) receives the packing code.
std::string LoadFileBytes (const juce::File& file, ByteBuffer& out, int32_t* packing, const UnpackLimit& limit = {});

// The whole contents of a regular file of at most MaxFileBytes; false for anything else (folders, devices, pipes, none
// of which is opened for reading) or when the file cannot be read in full (ReadFileInsideFolder without a folder).
bool ReadWholeFile (const juce::File& file, juce::MemoryBlock& contents);

// Unpacks bytes of the given packing into the start of out (an empty buffer); packing 0 copies them. Sizes declared
// by the data are checked against MaxFileBytes and the limit before anything is allocated; data that declares none (xz,
// and a zstd frame that does not record its size) is unpacked only up to them.
std::string DecompressData (const uint8_t* bytes, int32_t size, int32_t packing, ByteBuffer& out,
                            const UnpackLimit& limit = {});

// LoadFileBytes of a file given relative to the data folder.
std::string LoadDataFile (const char* path, ByteBuffer& out, const UnpackLimit& limit = {});

// Writes the bytes to a file that is created afresh and never through a link: whatever lies at the path (a file, a
// link someone put there) makes the write fail rather than be written through. Empty on success; a file left
// half-written is removed.
std::string WriteNewFile (const std::string& path, const void* data, int64_t size);

enum class LineEnds
{
    crlf,
    lf
};

// Replaces a text file given relative to the data folder, through a temporary file, with every lone line feed written
// as CR LF, or the text as it is for LF. The old file stays intact when the write fails.
std::string WriteDataFile (const std::string& path, const std::string& text, LineEnds lineEnds = LineEnds::crlf);
