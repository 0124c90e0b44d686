#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// An offline render's wait, on the audio thread, for work another thread owes the block. It lasts at most two
// blocks' worth of time, and it is refused when the blocks arrive at real-time pace (a host that says "offline" while
// the clock drives it), where waiting would only make the block late. Every wait, time-out and refusal is counted.
class OfflineWait
{
public:
    // Audio thread, at most once a block: waits until done() holds; false when it gave up or was refused.
    template <typename Done>
    bool Wait (std::chrono::nanoseconds blockDuration, Done&& done)
    {
        if (done())
        {
            lastEnd = Clock::now();
            return true;
        }
        if (! Begin (blockDuration))
            return false;
        while (! done())
            if (! Pause())
                return false;
        lastEnd = Clock::now();
        return true;
    }

    int64_t GetWaits() const { return waits.load (std::memory_order_relaxed); }
    int64_t GetTimeOuts() const { return timeOuts.load (std::memory_order_relaxed); }
    int64_t GetRefusals() const { return refusals.load (std::memory_order_relaxed); }

private:
    using Clock = std::chrono::steady_clock;

    // Counts the wait and sets its deadline; false (a refusal) when the host left half a block's time or more since
    // the last block.
    bool Begin (std::chrono::nanoseconds blockDuration);
    // Sleeps a little; false (a time-out) at the deadline.
    bool Pause();

    Clock::time_point lastEnd {};
    Clock::time_point deadline {};
    std::atomic<int64_t> waits { 0 };
    std::atomic<int64_t> timeOuts { 0 };
    std::atomic<int64_t> refusals { 0 };
};
