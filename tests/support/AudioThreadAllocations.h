#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Counts the heap operations of threads marked as audio threads: operator new and delete and the C allocator
// (malloc, calloc, realloc, aligned_alloc, free), which the .cpp replaces in every test program. Under the address
// and thread sanitizers, whose C allocator cannot be replaced, it counts through the sanitizer's allocation hooks;
// the thread sanitizer's C aligned_alloc runs none, so there only its free is seen (aligned operator new is counted).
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

    // Allocations, reallocations and frees since the last Reset.
    int64_t Count();
    // False when the heap cannot be watched (a sanitizer runtime that refused the hooks); Count stays 0 then.
    bool IsCounting();
    void Reset();

    // The largest single block any thread asked the heap for since the last ResetLargestAllocation.
    std::size_t LargestAllocation();
    void ResetLargestAllocation();

    // From here on the call stacks of the first 32 operations counted after each Reset are kept, to show where an
    // audio thread went to the heap; CapturedStacks gives them symbolised, one frame a line (link with -rdynamic for
    // names). Not under the sanitizers, whose allocation hooks the capture would run inside: false there.
    bool CaptureStacks();
    std::string CapturedStacks();

    // Makes the calling thread's next operator new of exactly size bytes throw std::bad_alloc, to fail one
    // construction among many; 0 cancels.
    void FailNextAllocationOfSize (std::size_t size);
}
