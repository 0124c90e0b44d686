#include "common/OfflineWait.h"

#include <thread>

bool OfflineWait::Begin (std::chrono::nanoseconds blockDuration)
{
    const auto now = Clock::now();
    if (lastEnd != Clock::time_point {} && now - lastEnd >= blockDuration / 2)
    {
        refusals.fetch_add (1, std::memory_order_relaxed);
        lastEnd = now;
        return false;
    }
    waits.fetch_add (1, std::memory_order_relaxed);
    deadline = now + 2 * blockDuration;
    return true;
}

bool OfflineWait::Pause()
{
    std::this_thread::sleep_for (std::chrono::microseconds (20));
    const auto now = Clock::now();
    if (now < deadline)
        return true;
    timeOuts.fetch_add (1, std::memory_order_relaxed);
    lastEnd = now;
    return false;
}
