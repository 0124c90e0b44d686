/*
 * Splits a tree's image into a head worth compressing and a small tail, and assembles one zstd
 * frame around both by hand. Pack hashes the head and looks for kept blocks of the same level,
 * size and digest; on a mismatch zstd compresses the head, its own frame header is dropped and its
 * last-block mark cleared so that more blocks can follow. Frame header, head blocks, stored tail
 * and checksum then go in that order into a buffer sized beforehand. The map of kept heads is
 * shared between calls, and the mutex covers just its lookup and update.
 */
#include "state/ArchivePacker.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <new>

// Unchanged once it is in the map. Callers hold it through a shared_ptr, so a head being copied
// into a frame outlives its replacement by another thread.
struct ArchivePacker::Head
{
    std::array<unsigned char, 32> digest {};
    int64_t size = 0;
    int windowLog = 0;
    // The head's compressed blocks, none of them marked as the frame's last.
    juce::MemoryBlock blocks;
};

namespace
{
    constexpr uint32_t frameMagic = 0xFD2FB528;
    constexpr size_t frameHeaderBytes = 10;
    constexpr size_t blockHeaderBytes = 3;
    constexpr size_t checksumBytes = 4;
    // Stored blocks of zstd's largest block size fit a window this wide.
    constexpr int smallestWindowLog = 17;

    bool Sha256 (const uint8_t* data, size_t size, std::array<unsigned char, 32>& digest)
    {
        unsigned int length = 0;
        return EVP_Digest (data, size, digest.data(), &length, EVP_sha256(), nullptr) == 1 && length == digest.size();
    }

    void PutLittleEndian (uint8_t* at, uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            at[i] = static_cast<uint8_t> (value >> (8 * i));
    }

    // Walks a frame's blocks up to the one marked last and takes that mark off; false when the blocks do not end
    // exactly there.
    bool UnmarkLastBlock (uint8_t* blocks, size_t size)
    {
        // The subtraction cannot wrap round: at moves on only after the block's content was found
        // to fit in what is left.
        for (size_t at = 0; size - at >= blockHeaderBytes;)
        {
            // The 24 bits hold the last-block mark in bit 0, the type in bits 1 and 2 and the size
            // above them: a first byte of 0x29 before two zeros is a last stored block of 5 bytes.
            const uint32_t header = static_cast<uint32_t> (blocks[at]) | (static_cast<uint32_t> (blocks[at + 1]) << 8)
                                  | (static_cast<uint32_t> (blocks[at + 2]) << 16);
            const uint32_t type = (header >> 1) & 3;
            if (type == 3)
                return false;
            // A run-length block carries its one byte, the others their whole size.
            const size_t content = type == 1 ? 1 : header >> 3;
            if (size - at - blockHeaderBytes < content)
                return false;
            if ((header & 1) != 0)
            {
                blocks[at] &= static_cast<uint8_t> (~1u);
                return at + blockHeaderBytes + content == size;
            }
            at += blockHeaderBytes + content;
        }
        return false;
    }
}

ArchivePacker::Packed ArchivePacker::Pack (const ArchiveFileTree& tree, int level)
{
    try
    {
        int64_t largeDataEnd = 0;
        const ByteBuffer image = ArchiveImage (tree, largeEntryBytes, largeDataEnd);
        const int64_t imageSize = image.size;
        // With large data ending at 3,000,000, an image of 3,400,000 bytes leaves a tail of
        // 400,000 to store; one of 4,200,000 would leave 1,200,000, over the 1,048,576 allowed,
        // and is compressed whole.
        const int64_t headSize = largeDataEnd > 0 && imageSize - largeDataEnd <= storedTailBytes ? largeDataEnd : imageSize;

        std::array<unsigned char, 32> digest {};
        if (! Sha256 (image.data, (size_t) headSize, digest))
            return {};

        Packed packed;
        std::shared_ptr<const Head> head;
        {
            const std::scoped_lock lock (mutex);
            if (const auto kept = heads.find (level); kept != heads.end())
                head = kept->second;
        }
        if (head == nullptr || head->size != headSize || head->digest != digest)
        {
            const std::unique_ptr<ZSTD_CCtx, size_t (*) (ZSTD_CCtx*)> context (ZSTD_createCCtx(), &ZSTD_freeCCtx);
            if (context == nullptr || ZSTD_isError (ZSTD_CCtx_setParameter (context.get(), ZSTD_c_compressionLevel, level)))
                return {};
            // The bound is zstd's worst case for this size, so compression cannot fail for want of
            // room.
            juce::MemoryBlock frame (ZSTD_compressBound ((size_t) headSize));
            const size_t frameSize = ZSTD_compress2 (context.get(), frame.getData(), frame.getSize(), image.data,
                                                     (size_t) headSize);
            ZSTD_frameHeader header {};
            if (ZSTD_isError (frameSize) || ZSTD_getFrameHeader (&header, frame.getData(), frameSize) != 0)
                return {};
            const size_t headerSize = ZSTD_frameHeaderSize (frame.getData(), frameSize);
            if (ZSTD_isError (headerSize) || headerSize >= frameSize)
                return {};

            auto made = std::make_shared<Head>();
            made->digest = digest;
            made->size = headSize;
            made->windowLog = smallestWindowLog;
            // The frame header written below can only name a power of two here, so the window is
            // rounded up: 300,000 bytes need a windowLog of 19 (524,288). A smaller window than
            // the head was packed with could put its matches out of a decoder's reach.
            while ((uint64_t { 1 } << made->windowLog) < header.windowSize)
                ++made->windowLog;
            made->blocks.replaceAll (static_cast<const uint8_t*> (frame.getData()) + headerSize, frameSize - headerSize);
            // zstd adds no checksum unless asked, so the last block ends the frame, as
            // UnmarkLastBlock requires.
            if (! UnmarkLastBlock (static_cast<uint8_t*> (made->blocks.getData()), made->blocks.getSize()))
                return {};
            head = made;
            packed.packedAnew = headSize;
            const std::scoped_lock lock (mutex);
            heads[level] = head;
        }

        const size_t tailSize = (size_t) (imageSize - headSize);
        // Rounded up, and at least one, since the head no longer has a block that ends the frame:
        // a tail of 300,000 bytes takes three blocks of at most 131,072.
        const size_t tailBlocks = tailSize == 0 ? 1 : (tailSize + ZSTD_BLOCKSIZE_MAX - 1) / ZSTD_BLOCKSIZE_MAX;
        packed.bytes.setSize (frameHeaderBytes + head->blocks.getSize() + tailBlocks * blockHeaderBytes + tailSize
                              + checksumBytes);
        auto* out = static_cast<uint8_t*> (packed.bytes.getData());

        // Frame header: the magic number; a four-byte content size and a checksum, no dictionary; the window.
        PutLittleEndian (out, frameMagic, 4);
        // The top two bits choose the four-byte content size and bit 2 the checksum. The
        // single-segment bit stays clear, so a window byte must follow.
        out[4] = 0x84;
        out[5] = static_cast<uint8_t> ((head->windowLog - 10) << 3);
        PutLittleEndian (out + 6, (uint64_t) imageSize, 4);
        out += frameHeaderBytes;

        std::memcpy (out, head->blocks.getData(), head->blocks.getSize());
        out += head->blocks.getSize();

        // The tail in stored blocks, the last of them (empty when there is no tail) ending the frame.
        const uint8_t* tail = image.data + headSize;
        size_t left = tailSize;
        do
        {
            const size_t length = std::min (left, (size_t) ZSTD_BLOCKSIZE_MAX);
            // Type 0, a stored block, leaves bits 1 and 2 clear. With no tail, length and left are
            // both 0 and the header is just the last-block mark.
            PutLittleEndian (out, (length << 3) | (left == length ? 1u : 0u), (int) blockHeaderBytes);
            std::memcpy (out + blockHeaderBytes, tail, length);
            out += blockHeaderBytes + length;
            tail += length;
            left -= length;
        } while (left > 0);

        // The format keeps the low four bytes of the XXH64, seed 0, of the uncompressed content,
        // so head and tail are hashed together.
        PutLittleEndian (out, XXH64 (image.data, (size_t) imageSize, 0), (int) checksumBytes);
        return packed;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}
