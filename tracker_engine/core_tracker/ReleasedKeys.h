#pragma once

#include <array>
#include <cstdint>

// Keys of scorer notes the core tracker has dropped and ignores while the scorer still reports them; 0 marks a free
// slot.
struct ReleasedKeys
{
    static constexpr int32_t kSlots = 16;

    std::array<uint64_t, kSlots> keys {};
};
