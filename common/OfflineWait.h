#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// An offline render's wait, on the audio thread, for work another thread owes the block. It lasts at most two
// blocks' worth of time and never longer than the render is ahead of the clock (the audio it has been given against
// the time it took), and it is refused once that lead is nearly gone, so that a host saying "offline" while the clock
// drives it is never made late. A render on a busy machine whose worker was slow for a block keeps the rest of its
// lead. Every wait, time-out and refusal is counted.
class OfflineWait
{
public:
    // Audio thread, once a block: waits until done() holds; false when it gave up or was refused.
    template <typename Done>
    bool Wait (std::chrono::nanoseconds blockDuration, Done&& done)
    {
        const auto allowed = Arrive (blockDuration);
        if (done())
            return true;
        if (allowed <= std::chrono::nanoseconds (0))
        {
            refusals.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        waits.fetch_add (1, std::memory_order_relaxed);
        const auto deadline = Clock::now() + allowed;
        while (! done())
            if (! Pause (deadline))
                return false;
        return true;
    }

    int64_t GetWaits() const { return waits.load (std::memory_order_relaxed); }
    int64_t GetTimeOuts() const { return timeOuts.load (std::memory_order_relaxed); }
    int64_t GetRefusals() const { return refusals.load (std::memory_order_relaxed); }

private:
    using Clock = std::chrono::steady_clock;

    // Books the block's audio against the time since the last block; the longest wait the lead allows now, zero
    // once less than a quarter of a block is left.
    std::chrono::nanoseconds Arrive (std::chrono::nanoseconds blockDuration);
    // Gives the processor away once; false (a time-out) at the deadline.
    bool Pause (Clock::time_point deadline);

    Clock::time_point lastArrival {};
    // How far the audio given runs ahead of the time it took, capped at a second.
    std::chrono::nanoseconds ahead { 0 };
    std::atomic<int64_t> waits { 0 };
    std::atomic<int64_t> timeOuts { 0 };
    std::atomic<int64_t> refusals { 0 };
};
