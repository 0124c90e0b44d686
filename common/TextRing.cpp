#include "common/TextRing.h"

#include <algorithm>
#include <thread>

TextRing::TextRing (int32_t capacity, size_t reservedBytes)
    : slotCount ((uint64_t) std::max (2, capacity)), reserved (reservedBytes), slots (new Slot[slotCount])
{
    if (reserved > 0)
        for (uint64_t i = 0; i < slotCount; ++i)
            slots[i].text.reserve (reserved);
}

void TextRing::PushDropOldest (std::string_view text)
{
    const uint64_t position = written.load (std::memory_order_relaxed);
    Slot& slot = slots[position % slotCount];
    // The consumer holds this slot only while copying the oldest text out of a full ring.
    for (uint64_t stamp = slot.stamp.load (std::memory_order_acquire);;)
    {
        if ((stamp & 1) == 0
            && slot.stamp.compare_exchange_weak (stamp, stamp | 1, std::memory_order_acquire, std::memory_order_acquire))
            break;
        std::this_thread::yield();
        stamp = slot.stamp.load (std::memory_order_acquire);
    }
    slot.text.assign (text.substr (0, reserved > 0 ? reserved : text.size()));
    slot.stamp.store ((position + 1) * 2, std::memory_order_release);
    written.store (position + 1, std::memory_order_release);
}

bool TextRing::Pop (std::string& out)
{
    for (;;)
    {
        const uint64_t end = written.load (std::memory_order_acquire);
        read = std::max (read, end > slotCount - 1 ? end - (slotCount - 1) : 0);
        if (read >= end)
            return false;
        Slot& slot = slots[read % slotCount];
        uint64_t stamp = slot.stamp.load (std::memory_order_acquire);
        if (stamp == (read + 1) * 2
            && slot.stamp.compare_exchange_strong (stamp, stamp | 1, std::memory_order_acquire))
        {
            out.assign (slot.text);
            slot.stamp.store (stamp, std::memory_order_release);
            ++read;
            return true;
        }
        // The producer has overwritten or is overwriting this text: it is lost.
        if (stamp == (read + 1) * 2)
            continue;
        ++read;
    }
}
