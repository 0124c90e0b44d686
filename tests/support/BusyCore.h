#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

// A machine busy where it matters: while this lives, the thread that made it runs on two processors only (one when
// it is allowed no more), beside threads that keep them busy. Threads and processes it starts meanwhile inherit the
// processors, so a worker and the thread that waits for it each get a share of a processor, at the scheduler's whim,
// and are often not running at the same time.
class BusyCore
{
public:
    explicit BusyCore (int busyThreads = 6)
    {
        CPU_ZERO (&previous);
        pthread_getaffinity_np (pthread_self(), sizeof (previous), &previous);
        const int cpu = sched_getcpu();
        cpu_set_t chosen;
        CPU_ZERO (&chosen);
        CPU_SET (cpu < 0 ? 0 : cpu, &chosen);
        for (int other = 0; other < CPU_SETSIZE; ++other)
            if (other != cpu && CPU_ISSET (other, &previous))
            {
                CPU_SET (other, &chosen);
                break;
            }
        pinned = pthread_setaffinity_np (pthread_self(), sizeof (chosen), &chosen) == 0;
        for (int i = 0; i < busyThreads; ++i)
            spinners.emplace_back ([this] {
                unsigned spins = 0;
                while (running.load (std::memory_order_relaxed))
                    spins = spins * 1664525u + 1013904223u;
                sink.store (spins, std::memory_order_relaxed);
            });
    }

    ~BusyCore()
    {
        running.store (false);
        for (auto& spinner : spinners)
            spinner.join();
        pthread_setaffinity_np (pthread_self(), sizeof (previous), &previous);
    }

    BusyCore (const BusyCore&) = delete;
    BusyCore& operator= (const BusyCore&) = delete;

    // False when the system refused the pinning: the processor is then busy, but not necessarily the test's.
    bool IsPinned() const { return pinned; }

private:
    cpu_set_t previous;
    bool pinned = false;
    std::atomic<bool> running { true };
    std::atomic<unsigned> sink { 0 };
    std::vector<std::thread> spinners;
};
