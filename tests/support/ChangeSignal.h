#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Lets a test wait until a condition on state that another thread changes holds: that thread calls Notify after each
// change, and the test waits with a deadline that only ends a hung test.
class ChangeSignal
{
public:
    void Notify()
    {
        // Taken so that a waiter between its look and its wait cannot miss the change.
        { const std::lock_guard<std::mutex> lock (mutex); }
        changed.notify_all();
    }

    template <typename Condition>
    bool WaitUntil (Condition condition, std::chrono::milliseconds limit = std::chrono::seconds (30))
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, limit, condition);
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
};
