#pragma once

#include <cstdint>

// A ring of the last 20 hops of one per-key feature for keys 28 to 91: row key - 28, the newest hop in column head.
struct KeyHistory
{
    static constexpr int32_t kKeys = 64;
    static constexpr int32_t kLowestKey = 28;
    static constexpr int32_t kHops = 20;

    float rows[kKeys][kHops] = {};
    int32_t head = 0;

    void Clear() noexcept { *this = KeyHistory {}; }

    // Advances the head and writes one value per key (values[key - 28]) into the new newest column.
    void Push (const float* values) noexcept
    {
        head = (head + 1) % kHops;
        for (int32_t row = 0; row < kKeys; ++row)
            rows[row][head] = values[row];
    }

    // The value of key written hopsAgo hops before the newest (0 to 19).
    float At (int32_t key, int32_t hopsAgo) const noexcept
    {
        return rows[key - kLowestKey][(head - hopsAgo + kHops) % kHops];
    }
};
