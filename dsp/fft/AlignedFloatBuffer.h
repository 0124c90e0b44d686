#pragma once

#include <cstdint>
#include <memory>

// A zeroed float array whose first element is 16-byte aligned for four-wide SIMD. At least 13 spare floats follow the
// last element, so vector loops may read a partial group past the end.
class AlignedFloatBuffer
{
public:
    explicit AlignedFloatBuffer (uint32_t count);

    AlignedFloatBuffer (const AlignedFloatBuffer&) = delete;
    AlignedFloatBuffer& operator= (const AlignedFloatBuffer&) = delete;

    uint32_t count() const noexcept { return elementCount; }
    float* data() noexcept { return first; }
    const float* data() const noexcept { return first; }

    float& operator[] (uint32_t index) noexcept { return first[index]; }
    float operator[] (uint32_t index) const noexcept { return first[index]; }

private:
    uint32_t elementCount;
    std::unique_ptr<float[]> raw;
    float* first;
};
