#pragma once

#include "trackers/recognition/search/NoteMask.h"

#include <cstdint>

// The strings of the guitar being tracked: their count, the open-string keys from the lowest string up, and a
// transposition.
struct StringTuning
{
    uint8_t stringCount = 0;
    uint8_t openNote[7] = {};
    uint8_t transpose = 0;
    uint8_t spare = 0;

    // Whether six strings in this tuning can sound the notes at once: at most seven notes, no two notes that would
    // both need the lowest or the second string, and the fretted notes within the hand's reach (the span of the open
    // strings plus four semitones).
    static bool IsPlayable (const StringTuning& tuning, NoteMask notes) noexcept;

    // Six strings tuned 40 45 50 55 59 64 with the lowest string at lowestNote, 69 in the seventh byte, no
    // transposition.
    static constexpr StringTuning Standard (uint8_t lowestNote = 40) noexcept
    {
        return { 6, { lowestNote, 45, 50, 55, 59, 64, 69 }, 0, 0 };
    }
};
