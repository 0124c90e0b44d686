#pragma once

#include <cstdint>

// Counts heap allocations made by threads marked as audio threads; the replacement operator new lives in the .cpp.
namespace AudioThreadAllocations
{
    // Marks the calling thread as an audio thread for the lifetime of the object.
    class ScopedAudioThread
    {
    public:
        ScopedAudioThread();
        ~ScopedAudioThread();
        ScopedAudioThread (const ScopedAudioThread&) = delete;
        ScopedAudioThread& operator= (const ScopedAudioThread&) = delete;

    private:
        bool wasAudioThread;
    };

    int64_t Count();
    void Reset();
}
