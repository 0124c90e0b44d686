#pragma once

#include <cstdint>

namespace stages
{
    // Where a note of this hop stands among the key slots of the last: the slot that held its inner key, the last
    // live slot at its note number and how many live slots share that number. A Slot has innerKey (0 when free)
    // and number.
    struct SlotMatch
    {
        int32_t same = -1;
        int32_t atNumber = -1;
        int32_t countAtNumber = 0;
    };

    template <typename Slot>
    SlotMatch MatchSlot (const Slot* slots, int32_t slotCount, uint64_t key, int32_t number) noexcept
    {
        SlotMatch match;
        for (int32_t s = 0; s < slotCount; ++s)
        {
            if (slots[s].innerKey == key)
                match.same = s;
            if (slots[s].innerKey != 0 && slots[s].number == number)
            {
                match.atNumber = s;
                ++match.countAtNumber;
            }
        }
        return match;
    }
}
