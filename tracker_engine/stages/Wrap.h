#pragma once

#include <cstdint>

namespace stages
{
    // The ring index of x in a ring of n entries (n > 0): x mod n taken into 0..n-1, also when x is negative, as
    // "j hops ago" and "k entries back" readings are just after a ring wraps.
    constexpr int32_t Wrap (int64_t x, int32_t n) noexcept
    {
        const int64_t r = x % n;
        return static_cast<int32_t> (r < 0 ? r + n : r);
    }
}
