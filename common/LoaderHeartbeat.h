#pragma once

#include <atomic>
#include <cstdint>

// Work that holds a patch load up for longer than a moment while the thread that loads waits on it (a user module's
// compile) beats this while it runs, so that a host waiting for the load sees it move instead of taking the loader for
// stalled.
namespace LoaderHeartbeat
{
    inline std::atomic<uint32_t> beats { 0 };

    inline void Beat()
    {
        beats.fetch_add (1, std::memory_order_relaxed);
    }

    inline uint32_t Count()
    {
        return beats.load (std::memory_order_relaxed);
    }
}
