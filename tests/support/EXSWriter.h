#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// An EXS instrument file written chunk by chunk, in either byte order: 84-byte chunk headers carrying the signature
// and a name, then the bodies.
class EXSWriter
{
public:
    EXSWriter (const char* writtenSignature, bool bigEndianFile) : signature (writtenSignature), bigEndian (bigEndianFile) {}

    // A chunk of the type with the declared body size and body bytes of its own length; answers its start.
    size_t Chunk (uint32_t type, int32_t declared, size_t bodyBytes, const std::string& name = {})
    {
        const size_t start = bytes.size();
        bytes.resize (start + 84 + bodyBytes, 0);
        Put32 (start, type << 24);
        Put32 (start + 4, (uint32_t) declared);
        std::memcpy (&bytes[start + 16], signature, 4);
        std::memcpy (&bytes[start + 20], name.data(), std::min<size_t> (name.size(), 64));
        return start;
    }

    size_t Zone (int8_t key, uint8_t lowVelocity, uint8_t highVelocity, int32_t start, int32_t end, int32_t loopStart,
                 int32_t loopEnd, bool loop, int32_t group, int32_t sample, int32_t declared = 104)
    {
        const size_t at = Chunk (1, declared, 104);
        bytes[at + 85] = (uint8_t) key;
        bytes[at + 93] = lowVelocity;
        bytes[at + 94] = highVelocity;
        Put32 (at + 96, (uint32_t) start);
        Put32 (at + 100, (uint32_t) end);
        Put32 (at + 104, (uint32_t) loopStart);
        Put32 (at + 108, (uint32_t) loopEnd);
        bytes[at + 117] = loop ? 1 : 0;
        Put32 (at + 172, (uint32_t) group);
        Put32 (at + 176, (uint32_t) sample);
        return at;
    }

    size_t Sample (int32_t size, const std::string& name, const std::string& folder, const std::string& file)
    {
        const size_t at = Chunk (3, size, (size_t) size, name);
        std::memcpy (&bytes[at + 164], folder.data(), std::min<size_t> (folder.size(), 256));
        if (size >= 592)
            std::memcpy (&bytes[at + 420], file.data(), std::min<size_t> (file.size(), 256));
        return at;
    }

    void Put32 (size_t at, uint32_t value)
    {
        uint8_t word[4];
        for (int i = 0; i < 4; ++i)
            word[i] = (uint8_t) (value >> (bigEndian ? 24 - 8 * i : 8 * i));
        std::copy (word, word + 4, bytes.begin() + (std::ptrdiff_t) at);
    }

    std::vector<uint8_t> bytes;

private:
    const char* signature;
    bool bigEndian;
};
