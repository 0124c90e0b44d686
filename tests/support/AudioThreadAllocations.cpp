#include "tests/support/AudioThreadAllocations.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
    thread_local bool isAudioThread = false;
    std::atomic<int64_t> allocations { 0 };

    void* Allocate (std::size_t size, std::size_t alignment)
    {
        if (isAudioThread)
            allocations.fetch_add (1, std::memory_order_relaxed);

        if (size == 0)
            size = 1;

        void* p = alignment <= alignof (std::max_align_t)
                      ? std::malloc (size)
                      : std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
        return p;
    }
}

namespace AudioThreadAllocations
{
    ScopedAudioThread::ScopedAudioThread() : wasAudioThread (isAudioThread) { isAudioThread = true; }
    ScopedAudioThread::~ScopedAudioThread() { isAudioThread = wasAudioThread; }

    int64_t Count() { return allocations.load(); }
    void Reset() { allocations.store (0); }
}

void* operator new (std::size_t size)
{
    if (void* p = Allocate (size, alignof (std::max_align_t)))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return Allocate (size, alignof (std::max_align_t)); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return Allocate (size, alignof (std::max_align_t)); }

void* operator new (std::size_t size, std::align_val_t alignment)
{
    if (void* p = Allocate (size, static_cast<std::size_t> (alignment)))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment) { return operator new (size, alignment); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
