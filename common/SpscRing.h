#pragma once

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

// A ring from one producer thread to one consumer thread holding at most capacity - 1 entries. The producer never
// moves the read index: a push into a full ring fails, and a consumer that finds too many waiting drops the surplus
// itself. Entries move in and out, so a slot keeps no heap storage once taken.
template <typename T>
class SpscRing
{
public:
    explicit SpscRing (size_t capacity) : slots (capacity) {}

    bool Push (T&& value)
    {
        const size_t write = writeIndex.load (std::memory_order_relaxed);
        const size_t next = (write + 1) % slots.size();
        if (next == readIndex.load (std::memory_order_acquire))
            return false;
        slots[write] = std::move (value);
        writeIndex.store (next, std::memory_order_release);
        return true;
    }

    bool Pop (T& out)
    {
        const size_t read = readIndex.load (std::memory_order_relaxed);
        if (read == writeIndex.load (std::memory_order_acquire))
            return false;
        out = std::move (slots[read]);
        readIndex.store ((read + 1) % slots.size(), std::memory_order_release);
        return true;
    }

    // Producer side: the entries that can still be pushed.
    size_t Room() const
    {
        const size_t write = writeIndex.load (std::memory_order_relaxed);
        const size_t read = readIndex.load (std::memory_order_acquire);
        return slots.size() - 1 - (write + slots.size() - read) % slots.size();
    }

    // Consumer side: the entries waiting.
    size_t Size() const
    {
        const size_t write = writeIndex.load (std::memory_order_acquire);
        const size_t read = readIndex.load (std::memory_order_relaxed);
        return (write + slots.size() - read) % slots.size();
    }

private:
    std::vector<T> slots;
    std::atomic<size_t> writeIndex { 0 };
    std::atomic<size_t> readIndex { 0 };
};
