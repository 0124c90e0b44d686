#include "common/OfflineWait.h"

#include <algorithm>
#include <thread>

std::chrono::nanoseconds OfflineWait::Arrive (std::chrono::nanoseconds blockDuration)
{
    const auto now = Clock::now();
    // A render is taken to start with the lead one wait needs; a clock-driven host uses it up in that wait.
    if (lastArrival == Clock::time_point {})
        ahead = 2 * blockDuration;
    else
    {
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds> (now - lastArrival);
        ahead = std::clamp (ahead + blockDuration - took, std::chrono::nanoseconds (0),
                            std::chrono::nanoseconds (std::chrono::seconds (1)));
    }
    lastArrival = now;
    return ahead * 4 < blockDuration ? std::chrono::nanoseconds (0) : std::min (ahead, 2 * blockDuration);
}

bool OfflineWait::Pause (Clock::time_point deadline)
{
    std::this_thread::yield();
    if (Clock::now() < deadline)
        return true;
    timeOuts.fetch_add (1, std::memory_order_relaxed);
    return false;
}
