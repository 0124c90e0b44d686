#pragma once

#include <atomic>
#include <cstdint>

// Hands the newest copy of a value from one writer thread to one reader thread without locks, waits or
// allocation: the writer fills a slot of its own and swaps it with the shared slot; the reader swaps its slot for the
// shared one only when that holds a newer copy. Neither ever sees a slot the other is writing, so a copy is never torn.
template <typename T>
class TripleBuffer
{
public:
    TripleBuffer() = default;
    explicit TripleBuffer (const T& initial) : slots { initial, initial, initial } {}

    // Writer side: the slot to fill, then Publish.
    T& Back() { return slots[back]; }
    void Publish() { back = shared.exchange (back | freshBit, std::memory_order_acq_rel) & indexMask; }

    // Reader side: the newest published copy (the previous one when nothing new came).
    const T& Read()
    {
        if ((shared.load (std::memory_order_relaxed) & freshBit) != 0)
            front = shared.exchange (front, std::memory_order_acq_rel) & indexMask;
        return slots[front];
    }

private:
    static constexpr uint32_t freshBit = 4;
    static constexpr uint32_t indexMask = 3;

    T slots[3] {};
    uint32_t back = 0;
    std::atomic<uint32_t> shared { 1 };
    uint32_t front = 2;
};
