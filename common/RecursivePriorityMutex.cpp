/*
 * Wraps a pthread mutex set up as recursive and priority-inheriting. Blocking locks report failure
 * by throwing, while the try variants turn every failure into false. Each successful lock by the
 * owning thread, nested ones included, needs its own unlock before another thread can get in.
 */
#include "common/RecursivePriorityMutex.h"

#include <ctime>
#include <system_error>

RecursivePriorityMutex::RecursivePriorityMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init (&attributes);
    pthread_mutexattr_settype (&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
    const int result = pthread_mutex_init (&mutex, &attributes);
    // The attributes matter only during initialisation, so they are released before the result is
    // checked and do not leak when the constructor throws.
    pthread_mutexattr_destroy (&attributes);
    if (result != 0)
        throw std::system_error (result, std::system_category(), "pthread_mutex_init");
}

RecursivePriorityMutex::~RecursivePriorityMutex()
{
    pthread_mutex_destroy (&mutex);
}

void RecursivePriorityMutex::lock()
{
    if (const int result = pthread_mutex_lock (&mutex); result != 0)
        throw std::system_error (result, std::system_category(), "pthread_mutex_lock");
}

bool RecursivePriorityMutex::try_lock()
{
    return pthread_mutex_trylock (&mutex) == 0;
}

bool RecursivePriorityMutex::try_lock_for (std::chrono::milliseconds timeout)
{
    // pthread_mutex_timedlock takes an absolute realtime deadline, not a duration.
    timespec deadline {};
    clock_gettime (CLOCK_REALTIME, &deadline);
    // tv_nsec must stay below one second: 900000000 plus 250 ms is 1150000000, which carries 1
    // into the seconds and leaves 150000000.
    const auto nanoseconds = deadline.tv_nsec + std::chrono::nanoseconds (timeout).count();
    deadline.tv_sec += static_cast<time_t> (nanoseconds / 1000000000);
    deadline.tv_nsec = static_cast<long> (nanoseconds % 1000000000);
    return pthread_mutex_timedlock (&mutex, &deadline) == 0;
}

void RecursivePriorityMutex::unlock()
{
    pthread_mutex_unlock (&mutex);
}
