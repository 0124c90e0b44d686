/*
 * Keeps the pair in thread-local storage, so threads building chains concurrently cannot disturb
 * each other.
 */
#include "tracker_engine/live/TrackerConstructionHook.h"

namespace live
{
    TrackerConstructionHook& CurrentTrackerConstructionHook() noexcept
    {
        thread_local TrackerConstructionHook hook;
        return hook;
    }
}
