#pragma once

#include <pthread.h>

#include <chrono>

// A recursive mutex with priority inheritance, so an audio thread that try-locks it is never held up behind a
// lower-priority holder for longer than the holder's critical section. Meets Lockable, for std::scoped_lock and
// std::unique_lock.
class RecursivePriorityMutex
{
public:
    RecursivePriorityMutex();
    ~RecursivePriorityMutex();
    RecursivePriorityMutex (const RecursivePriorityMutex&) = delete;
    RecursivePriorityMutex& operator= (const RecursivePriorityMutex&) = delete;

    void lock();
    bool try_lock();
    // Waits at most the given time, for callers that may wait briefly but never without a bound.
    bool try_lock_for (std::chrono::milliseconds timeout);
    void unlock();

private:
    pthread_mutex_t mutex;
};
