#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

// The plug-in's state chunk as the host keeps it: a mark, the body's length and the body's CRC-32 (both unsigned
// 32-bit little-endian), then the body. The size a host hands back cannot be trusted (the VST3 wrapper subtracts its
// own trailer's size field from it), so a marked chunk is read only as far as its own length says. Chunks saved
// before the mark existed are the bare body and are handed on whole.
class HostStateChunk
{
public:
    static constexpr char mark[4] = { 'T', 'v', 'r', 'S' };
    static constexpr int headerSize = 12;

    struct Body
    {
        const void* data = nullptr;
        int size = 0;
    };

    static juce::MemoryBlock Wrap (const void* body, size_t size);
    // The body of a chunk, or nothing with the reason in refusal when the chunk is damaged.
    static std::optional<Body> Read (const void* chunk, int size, juce::String& refusal);
};
