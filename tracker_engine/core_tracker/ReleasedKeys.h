#pragma once

#include "tracker_engine/core_tracker/CoreFrame.h"

#include <array>
#include <cstdint>

// Keys of scorer notes the core tracker has dropped and ignores while the scorer still reports them; 0 marks a free
// slot. Slots are never compacted: a freed slot is the next one filled.
struct ReleasedKeys
{
    static constexpr int32_t kSlots = 16;

    // Frees every key that none of the frame's notes carries.
    void Prune (const CoreFrame& frame) noexcept
    {
        for (auto& held : keys)
        {
            bool carried = false;
            for (int32_t i = 0; i < frame.count && i < CoreFrame::kMaximumNotes && ! carried; ++i)
                carried = frame.notes[i].key == held;
            if (! carried)
                held = 0;
        }
    }

    bool Contains (uint64_t key) const noexcept
    {
        if (key == 0)
            return false;
        for (const auto held : keys)
            if (held == key)
                return true;
        return false;
    }

    // Takes the first free slot; with every slot held the key is not kept.
    void Insert (uint64_t key) noexcept
    {
        if (key == 0)
            return;
        for (auto& held : keys)
            if (held == 0)
            {
                held = key;
                return;
            }
    }

    std::array<uint64_t, kSlots> keys {};
};
