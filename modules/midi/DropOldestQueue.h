#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

// A bounded lock-free queue of capacity entries for any number of producers and consumers; a push into a full
// queue takes the oldest entry out first, so the newest entries survive. Every slot carries a sequence number, so
// an entry is never read torn or twice even while a producer drops the oldest one under a reading consumer.
template <typename T, size_t capacity>
class DropOldestQueue
{
    static_assert (std::is_trivially_copyable_v<T>);
    static_assert (capacity > 1);

public:
    DropOldestQueue()
    {
        for (size_t i = 0; i < capacity; ++i)
            slots[i].sequence.store (i, std::memory_order_relaxed);
    }

    // False only when the entry could not be placed after dropping the oldest once.
    bool Push (const T& value)
    {
        if (TryPush (value))
            return true;
        Pop();
        return TryPush (value);
    }

    std::optional<T> Pop()
    {
        auto position = readPosition.load (std::memory_order_relaxed);
        for (;;)
        {
            auto& slot = slots[position % capacity];
            const auto sequence = slot.sequence.load (std::memory_order_acquire);
            const auto difference = (int64_t) sequence - (int64_t) (position + 1);
            if (difference == 0)
            {
                if (readPosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    const T value = slot.value;
                    slot.sequence.store (position + capacity, std::memory_order_release);
                    return value;
                }
            }
            else if (difference < 0)
                return std::nullopt;
            else
                position = readPosition.load (std::memory_order_relaxed);
        }
    }

    // The entries waiting; while producers or consumers run, a moment's count.
    size_t Size() const
    {
        const auto read = readPosition.load (std::memory_order_acquire);
        const auto write = writePosition.load (std::memory_order_acquire);
        return write > read ? (size_t) (write - read) : 0;
    }

    bool IsEmpty() const
    {
        return readPosition.load (std::memory_order_acquire) == writePosition.load (std::memory_order_acquire);
    }

private:
    bool TryPush (const T& value)
    {
        auto position = writePosition.load (std::memory_order_relaxed);
        for (;;)
        {
            auto& slot = slots[position % capacity];
            const auto sequence = slot.sequence.load (std::memory_order_acquire);
            const auto difference = (int64_t) sequence - (int64_t) position;
            if (difference == 0)
            {
                if (writePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    slot.value = value;
                    slot.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
                return false;
            else
                position = writePosition.load (std::memory_order_relaxed);
        }
    }

    struct Slot
    {
        std::atomic<size_t> sequence { 0 };
        T value {};
    };

    std::array<Slot, capacity> slots;
    alignas (64) std::atomic<size_t> writePosition { 0 };
    alignas (64) std::atomic<size_t> readPosition { 0 };
};

// A short MIDI message as the queues carry it: channel messages of up to three bytes.
struct ShortMidiMessage
{
    uint8_t bytes[3] {};
    uint8_t size = 0;
};
