/*
 * Tests a note set against a tuning by elimination: the number of notes first, then crowding on
 * the low strings, then the stretch of the notes that are not open strings. An empty set passes.
 */
#include "trackers/recognition/processors/StringTuning.h"

#include <algorithm>
#include <bit>

bool StringTuning::IsPlayable (const StringTuning& tuning, NoteMask notes) noexcept
{
    if (notes == 0)
        return true;
    const int32_t count = CountBits64 (notes);
    if (count > 7)
        return false;

    int32_t keys[7];
    ListNotes (notes, keys, 7);
    const int32_t lowest = tuning.openNote[0];
    const int32_t second = tuning.openNote[1];
    const int32_t third = tuning.openNote[2];
    if (keys[0] < lowest)
        return false;
    // In standard tuning 41 and 43 both lie below the second string's 45, so both would need the
    // lowest string.
    if (count >= 2 && keys[0] < second && keys[1] < second)
        return false;
    if (count >= 3 && keys[0] < second && keys[1] < third && keys[2] < third)
        return false;

    NoteMask fretted = notes;
    const int32_t strings = std::min<int32_t> (tuning.stringCount, 7);
    for (int32_t i = 0; i < strings; ++i)
        fretted &= ~NoteBit (tuning.openNote[i]);
    if (CountBits64 (fretted) > 6)
        return false;
    // Highest set bit minus lowest: 41 and 46 give 5.
    const int32_t span = fretted == 0 ? 0 : 63 - std::countl_zero (fretted) - std::countr_zero (fretted);

    int32_t reach = 5;
    if (strings > 0)
    {
        uint8_t highestOpen = 0;
        uint8_t lowestOpen = 255;
        for (int32_t i = 0; i < strings; ++i)
        {
            const auto open = static_cast<uint8_t> (tuning.openNote[i] + tuning.transpose);
            highestOpen = std::max (highestOpen, open);
            lowestOpen = std::min (lowestOpen, open);
        }
        // Open strings from 40 to 64 give a reach of 28.
        reach = static_cast<uint8_t> (highestOpen - lowestOpen) + 4;
    }
    return span <= reach;
}
