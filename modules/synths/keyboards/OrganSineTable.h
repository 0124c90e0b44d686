#pragma once

#include <cstdint>

// The organ engines' shared sine: 2048 entries of one turn and a guard entry equal to the first, made on first use
// (safely when two engines are built at once) and kept for the process.
namespace OrganSine
{
    constexpr int32_t size = 2048;

    const float* Table();

    // The sine at a 32-bit phase (a full turn is 2^32), linearly interpolated.
    inline float At (const float* table, uint32_t phase)
    {
        const uint32_t index = phase >> 21;
        const float fraction = (float) (phase & 0x1fffffu) * (1.0f / 2097152.0f);
        return table[index] + (table[index + 1] - table[index]) * fraction;
    }
}
