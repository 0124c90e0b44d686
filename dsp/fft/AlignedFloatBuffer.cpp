/*
 * Over-allocates a zeroed array and starts it at the first 16-byte boundary.
 */
#include "dsp/fft/AlignedFloatBuffer.h"

namespace
{
    constexpr uint32_t kAlignmentBytes = 16;
    constexpr uint32_t kSpareFloats = 16;
}

AlignedFloatBuffer::AlignedFloatBuffer (uint32_t count)
    : elementCount (count),
      raw (std::make_unique<float[]> (static_cast<size_t> (count) + kSpareFloats))
{
    const auto address = reinterpret_cast<uintptr_t> (raw.get());
    // An address 8 past a boundary needs 8 bytes, or 2 floats; an aligned one needs 0.
    const auto padding = (kAlignmentBytes - address % kAlignmentBytes) % kAlignmentBytes;
    first = raw.get() + padding / sizeof (float);
}
