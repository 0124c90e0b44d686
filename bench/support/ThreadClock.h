#pragma once

#include <time.h>

// The calling thread's own processor time in nanoseconds, which a busy machine's preemptions do not add to.
inline double ThreadNanoseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1e9 + (double) now.tv_nsec;
}
