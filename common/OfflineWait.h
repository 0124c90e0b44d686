#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// An offline render's wait, on the audio thread, for work another thread owes the block. A render that is not real
// time gives the same output however busy the machine is, so the block waits until the work is there; only a hang
// reaches the bound. After a time-out the block goes without the work, and later blocks do not wait again until the
// work has come once: a worker that stopped costs the render one bound, not one a block. Every wait, time-out and
// block not waited for is counted; time-outs also in a process-wide count that the message thread logs.
class OfflineWait
{
public:
    static constexpr std::chrono::milliseconds defaultBound { 5000 };

    explicit OfflineWait (std::chrono::nanoseconds longest = defaultBound) : bound (longest) {}

    // Audio thread, once a block: waits until done() holds; false when it gave up or was given up on.
    template <typename Done>
    bool Wait (Done&& done)
    {
        if (done())
        {
            givenUp = false;
            return true;
        }
        if (givenUp)
        {
            refusals.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        waits.fetch_add (1, std::memory_order_relaxed);
        const auto started = Clock::now();
        for (int pause = 0; ! done(); ++pause)
            if (! Pause (started, pause))
                return false;
        return true;
    }

    int64_t GetWaits() const { return waits.load (std::memory_order_relaxed); }
    int64_t GetTimeOuts() const { return timeOuts.load (std::memory_order_relaxed); }
    // Blocks that went without the work, unwaited, after a time-out.
    int64_t GetRefusals() const { return refusals.load (std::memory_order_relaxed); }

    // Message thread: time-outs of every wait in the process not taken before; each is taken once.
    static int64_t TakeUnreportedTimeOuts();

private:
    using Clock = std::chrono::steady_clock;

    // Gives the processor away once: at first by yielding, then by sleeping briefly, so that a worker of lower
    // priority on the same core gets to run. False (a time-out) once the bound has passed.
    bool Pause (Clock::time_point started, int pause);

    const std::chrono::nanoseconds bound;
    bool givenUp = false;
    std::atomic<int64_t> waits { 0 };
    std::atomic<int64_t> timeOuts { 0 };
    std::atomic<int64_t> refusals { 0 };
};
