#include "state/HostStateChunk.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// The chunk a host hands back: whatever body the reader answers lies inside it, and a marked chunk's body wraps back
// into the bytes it came from.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return 0;
    juce::String refusal;
    const auto body = HostStateChunk::Read (data, static_cast<int> (size), refusal);
    if (! body)
        return 0;

    const auto* start = static_cast<const uint8_t*> (body->data);
    if (start < data || body->size < 0 || start + body->size > data + size)
        __builtin_trap();
    if (start != data)
    {
        const auto wrapped = HostStateChunk::Wrap (body->data, static_cast<size_t> (body->size));
        if (wrapped.getSize() > size || std::memcmp (wrapped.getData(), data, wrapped.getSize()) != 0)
            __builtin_trap();
    }
    return 0;
}
