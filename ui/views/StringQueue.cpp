#include "ui/views/StringQueue.h"

#include <algorithm>

StringQueue::StringQueue (int32_t capacity)
    : kept (static_cast<uint64_t> (std::max (2, capacity)) - 1), slots (static_cast<size_t> (4 * std::max (2, capacity)))
{
}

bool StringQueue::Push (const std::string& text)
{
    const uint64_t w = written.load (std::memory_order_relaxed);
    // The consumer may be copying any slot from its published position on, so one slot stays between them.
    if (w - read.load (std::memory_order_acquire) >= slots.size() - 1)
        return false;
    slots[w % slots.size()] = text;
    written.store (w + 1, std::memory_order_release);
    return true;
}

void StringQueue::Empty()
{
    emptiedAt.store (written.load (std::memory_order_relaxed), std::memory_order_release);
}

bool StringQueue::Pop (std::string& out)
{
    const uint64_t w = written.load (std::memory_order_acquire);
    uint64_t r = read.load (std::memory_order_relaxed);
    r = std::max (r, emptiedAt.load (std::memory_order_acquire));
    if (r >= w)
    {
        read.store (r, std::memory_order_release);
        return false;
    }
    if (w - r > kept)
        r = w - kept;
    out = slots[r % slots.size()];
    read.store (r + 1, std::memory_order_release);
    return true;
}
