#pragma once

#include <bit>
#include <cstdint>

// A set of MIDI notes 28 to 91: bit b stands for note 28 + b. Lists drawn from a mask are ascending.
using NoteMask = uint64_t;

inline constexpr int32_t kNoteMaskLowestNote = 28;
inline constexpr int32_t kNoteMaskHighestNote = 91;

// The bit of a note, or no bit for a note outside 28 to 91.
constexpr NoteMask NoteBit (int32_t note) noexcept
{
    return note >= kNoteMaskLowestNote && note <= kNoteMaskHighestNote
               ? NoteMask { 1 } << (note - kNoteMaskLowestNote)
               : NoteMask { 0 };
}

constexpr bool HasNote (NoteMask mask, int32_t note) noexcept
{
    return (mask & NoteBit (note)) != 0;
}

// Writes the lowest notes of the mask, ascending, up to capacity of them; answers how many were written.
inline int32_t ListNotes (NoteMask mask, int32_t* notes, int32_t capacity) noexcept
{
    int32_t count = 0;
    while (mask != 0 && count < capacity)
    {
        notes[count++] = kNoteMaskLowestNote + std::countr_zero (mask);
        mask &= mask - 1;
    }
    return count;
}

// The number of set bits, 0 to 64.
constexpr int32_t CountBits64 (uint64_t value) noexcept
{
    return std::popcount (value);
}
