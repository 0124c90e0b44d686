/*
 * Frames a state body for the host and checks it on the way back. Wrap writes the header that Read
 * tests in order: mark, room for the header, length, then checksum. Each test makes the next
 * access stay within the given size, so their order matters.
 */
#include "state/HostStateChunk.h"

#include <zlib.h>

#include <cstring>
#include <limits>

namespace
{
    uint32_t Crc32 (const void* data, size_t size)
    {
        uLong crc = crc32 (0L, Z_NULL, 0);
        const auto* bytes = static_cast<const Bytef*> (data);
        while (size > 0)
        {
            // zlib takes the length as uInt, so a larger size_t is fed in parts, carrying the
            // running checksum along.
            const auto part = (uInt) std::min (size, (size_t) std::numeric_limits<uInt>::max());
            crc = crc32 (crc, bytes, part);
            bytes += part;
            size -= part;
        }
        return (uint32_t) crc;
    }
}

juce::MemoryBlock HostStateChunk::Wrap (const void* body, size_t size)
{
    // Keeps header and body together within int, the size type Read takes; a larger body gives an
    // empty block.
    if (size > (size_t) std::numeric_limits<int>::max() - headerSize)
        return {};
    juce::MemoryBlock chunk (headerSize + size);
    // A body of 5 bytes makes a chunk of 17: mark at 0, length at 4, checksum at 8, body at 12.
    const uint32_t words[2] = { juce::ByteOrder::swapIfBigEndian ((uint32_t) size),
                                juce::ByteOrder::swapIfBigEndian (Crc32 (body, size)) };
    chunk.copyFrom (mark, 0, sizeof (mark));
    chunk.copyFrom (words, sizeof (mark), sizeof (words));
    chunk.copyFrom (body, headerSize, size);
    return chunk;
}

std::optional<HostStateChunk::Body> HostStateChunk::Read (const void* chunk, int size, juce::String& refusal)
{
    if (chunk == nullptr || size < 1)
    {
        refusal = "The host gave a state of " + juce::String (chunk == nullptr ? 0 : size) + " bytes.";
        return std::nullopt;
    }
    const auto* bytes = static_cast<const uint8_t*> (chunk);
    if (size < (int) sizeof (mark) || std::memcmp (bytes, mark, sizeof (mark)) != 0)
        return Body { chunk, size };

    if (size < headerSize)
    {
        refusal = "The chunk is cut short inside its header.";
        return std::nullopt;
    }
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto checksum = juce::ByteOrder::littleEndianInt (bytes + 8);
    // With a size of 30 there is room for 18: a length of 20 is refused, while 10 passes and the 8
    // bytes after it are ignored.
    if ((uint64_t) length > (uint64_t) (size - headerSize))
    {
        refusal = "The chunk holds " + juce::String (size - headerSize) + " bytes where its header names "
                  + juce::String (length) + ".";
        return std::nullopt;
    }
    if (Crc32 (bytes + headerSize, length) != checksum)
    {
        refusal = "The chunk is damaged: its checksum does not match.";
        return std::nullopt;
    }
    // The body points into the host's memory without a copy, so it is valid only as long as the
    // chunk.
    return Body { bytes + headerSize, (int) length };
}
