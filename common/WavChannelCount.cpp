/*
 * Walks the chunks of a WAV header and checks the channel count of each format chunk, going on
 * after a match because a later one may claim more.
 */
#include "common/WavChannelCount.h"

#include <cstring>

namespace
{
    uint32_t LittleEndian (const uint8_t* bytes, int count)
    {
        uint32_t value = 0;
        // Starts at the last byte, the most significant: 02 01 gives 0x0102, or 258.
        for (int i = count - 1; i >= 0; --i)
            value = value << 8 | bytes[i];
        return value;
    }
}

bool WavChannelCountFits (const uint8_t* bytes, size_t size, uint32_t maxChannels)
{
    if (size < 12 || (std::memcmp (bytes, "RIFF", 4) != 0 && std::memcmp (bytes, "RF64", 4) != 0)
        || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        return true;
    bool found = false;
    for (size_t at = 12; at + 8 <= size;)
    {
        const uint32_t length = LittleEndian (bytes + at + 4, 4);
        if (std::memcmp (bytes + at, "fmt ", 4) == 0)
        {
            // The count lies two bytes into the chunk's data; a chunk cut short before it reads as
            // 0 and is refused.
            const uint32_t channels = at + 12 <= size ? LittleEndian (bytes + at + 10, 2) : 0;
            if (channels < 1 || channels > maxChannels)
                return false;
            found = true;
        }
        // Chunks are padded to even length: a length of 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + (size_t) length + (length & 1);
    }
    return found;
}
