#pragma once

#include <pthread.h>
#include <sched.h>

// A device's audio thread runs at real-time priority, above the workers' of the modules it plays, where the system
// grants it: held by the calling thread while it lives.
class DevicePriority
{
public:
    DevicePriority()
    {
        pthread_getschedparam (pthread_self(), &policy, &saved);
        const sched_param device { 70 };
        granted = pthread_setschedparam (pthread_self(), SCHED_FIFO, &device) == 0;
    }
    ~DevicePriority()
    {
        if (granted)
            pthread_setschedparam (pthread_self(), policy, &saved);
    }
    DevicePriority (const DevicePriority&) = delete;
    DevicePriority& operator= (const DevicePriority&) = delete;

    bool granted = false;

private:
    int policy = SCHED_OTHER;
    sched_param saved {};
};
