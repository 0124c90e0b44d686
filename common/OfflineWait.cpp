/*
 * Each pause yields or sleeps first and checks the time afterwards, so even a zero bound gives the
 * processor away once.
 */
#include "common/OfflineWait.h"

#include <thread>

namespace
{
    std::atomic<int64_t> processTimeOuts { 0 };
    std::atomic<int64_t> reportedTimeOuts { 0 };
}

bool OfflineWait::Pause (Clock::time_point started, int pause)
{
    constexpr int yields = 64;
    // Pauses 0 to 63 yield; from the 64th on, each costs at least 50 microseconds.
    if (pause < yields)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for (std::chrono::microseconds (50));
    if (Clock::now() - started < bound)
        return true;
    givenUp = true;
    timeOuts.fetch_add (1, std::memory_order_relaxed);
    processTimeOuts.fetch_add (1, std::memory_order_relaxed);
    return false;
}

int64_t OfflineWait::TakeUnreportedTimeOuts()
{
    const int64_t total = processTimeOuts.load (std::memory_order_relaxed);
    // If another caller has meanwhile stored 6 and this one loaded 5, the result is 0, not -1.
    const int64_t reported = reportedTimeOuts.exchange (total, std::memory_order_relaxed);
    return total > reported ? total - reported : 0;
}
