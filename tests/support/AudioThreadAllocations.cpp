/*
 * Replaces the global operator new and delete and, outside the sanitizers, the C allocator, so
 * that heap operations pass a counter on their way to the real heap. A thread-local flag set by
 * ScopedAudioThread decides whether an operation is counted, and the counters themselves are
 * shared by all threads. Code that runs inside the allocator must not allocate, so the state is
 * atomics, thread-locals and fixed arrays. A typical use is Reset, then the work inside a
 * ScopedAudioThread, then Count and, if CaptureStacks was called beforehand, CapturedStacks.
 */
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/Sanitizers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include <execinfo.h>

#if defined(QUORVANE_THREAD_SANITIZER) || defined(QUORVANE_ADDRESS_SANITIZER)
#define QUORVANE_SANITIZED_HEAP 1
#endif

// The sanitizers bring their own C allocator, which cannot be replaced; under them every heap operation (operator
// new and delete included, which end in it) is counted through the allocator's own hooks instead.
#ifdef QUORVANE_SANITIZED_HEAP
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));
#else
// glibc's own entry points to its heap. Calling malloc or free from the replacements below would
// lead straight back into them.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}
#endif

namespace
{
    // Initial-exec, so reading it inside malloc never allocates the thread's storage.
    __attribute__ ((tls_model ("initial-exec"))) thread_local bool isAudioThread = false;
    std::atomic<int64_t> operations { 0 };
    // Size armed by FailNextAllocationOfSize for this thread; 0 means nothing is armed.
    __attribute__ ((tls_model ("initial-exec"))) thread_local std::size_t failingSize = 0;

    std::atomic<std::size_t> largest { 0 };
    constexpr int stackCapacity = 32;
    constexpr int stackDepth = 32;
    std::atomic<bool> capturing { false };
    std::atomic<int> capturedCount { 0 };
    void* capturedFrames[stackCapacity][stackDepth] {};
    int capturedDepths[stackCapacity] {};
    // backtrace may reach the allocator itself.
    __attribute__ ((tls_model ("initial-exec"))) thread_local bool inCapture = false;

    // Stores the current call stack in the next free slot. The atomic increment gives each caller
    // its own row, so threads need no lock. The counter keeps rising past the capacity: the 33rd
    // operation gets slot 32 and is dropped.
    void Capture()
    {
        const int slot = capturedCount.fetch_add (1, std::memory_order_relaxed);
        if (slot >= stackCapacity || inCapture)
            return;
        // Without this guard, an allocation made by backtrace would come back here and recurse.
        inCapture = true;
        capturedDepths[slot] = backtrace (capturedFrames[slot], stackDepth);
        inCapture = false;
    }

    void Count()
    {
        if (! isAudioThread)
            return;
        operations.fetch_add (1, std::memory_order_relaxed);
        if (capturing.load (std::memory_order_relaxed))
            Capture();
    }

    void CountSize (std::size_t size)
    {
        Count();
        auto seen = largest.load (std::memory_order_relaxed);
        // Raises the maximum without a lock. With largest at 100 and size 300, if another thread
        // stores 200 first, the exchange fails, seen becomes 200 and the loop tries again; had it
        // stored 400, the loop would end.
        while (size > seen && ! largest.compare_exchange_weak (seen, size, std::memory_order_relaxed))
        {
        }
    }

    void* RawAllocate (std::size_t size, std::size_t alignment)
    {
#ifdef QUORVANE_SANITIZED_HEAP
        // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
        // bytes at alignment 64 become 163 / 64 * 64 = 128.
        return alignment <= alignof (std::max_align_t)
                   ? std::malloc (size)
                   : std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
#else
        return alignment <= alignof (std::max_align_t) ? __libc_malloc (size) : __libc_memalign (alignment, size);
#endif
    }

    void RawFree (void* p)
    {
#ifdef QUORVANE_SANITIZED_HEAP
        std::free (p);
#else
        __libc_free (p);
#endif
    }

#ifdef QUORVANE_SANITIZED_HEAP
    void* Allocate (std::size_t size, std::size_t alignment)
    {
#ifdef QUORVANE_THREAD_SANITIZER
        // The thread sanitizer's aligned_alloc runs no allocation hook (its free does).
        if (alignment > alignof (std::max_align_t))
            Count();
#endif
        return RawAllocate (size == 0 ? 1 : size, alignment);
    }
    void Free (void* p) { RawFree (p); }

    void CountAllocation (const volatile void*, std::size_t) { Count(); }
    void CountFree (const volatile void* p)
    {
        // Freeing null does nothing to the heap, so it is not an operation.
        if (p != nullptr)
            Count();
    }

    // The initialiser installs the hooks during static initialisation; the flag records whether
    // the runtime accepted them.
    const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (CountAllocation, CountFree) > 0;
#else
    void* Allocate (std::size_t size, std::size_t alignment)
    {
        CountSize (size);
        // operator new must return a non-null pointer even for zero bytes, so one byte is
        // requested.
        return RawAllocate (size == 0 ? 1 : size, alignment);
    }

    void Free (void* p)
    {
        if (p == nullptr)
            return;
        Count();
        RawFree (p);
    }
#endif
}

namespace AudioThreadAllocations
{
    // Remembers the earlier flag, so that the end of a nested scope leaves the thread marked. The
    // flag is thread-local, so the object must be destroyed on the thread that created it.
    ScopedAudioThread::ScopedAudioThread() : wasAudioThread (isAudioThread) { isAudioThread = true; }
    ScopedAudioThread::~ScopedAudioThread() { isAudioThread = wasAudioThread; }

    int64_t Count() { return operations.load(); }
#ifdef QUORVANE_SANITIZED_HEAP
    bool IsCounting() { return hooksInstalled; }
#else
    bool IsCounting() { return true; }
#endif

    // Old frames stay in the arrays but are out of reach once the slot count is 0. Capturing stays
    // on, and the largest size has its own reset.
    void Reset()
    {
        operations.store (0);
        capturedCount.store (0);
    }

    bool CaptureStacks()
    {
#ifdef QUORVANE_SANITIZED_HEAP
        return false;
#else
        // The first backtrace loads the unwinder, which allocates: done here, off the audio thread.
        void* warmUp[1];
        backtrace (warmUp, 1);
        capturing.store (true);
        return true;
#endif
    }

    // Call this after the counted work has finished, since a slot is claimed before its frames are
    // written, and from an unmarked thread, since building the text allocates.
    std::string CapturedStacks()
    {
        std::string text;
        const int count = std::min (capturedCount.load(), stackCapacity);
        for (int i = 0; i < count; ++i)
        {
            text += "heap operation " + std::to_string (i + 1) + ":\n";
            if (char** symbols = backtrace_symbols (capturedFrames[i], capturedDepths[i]))
            {
                for (int f = 0; f < capturedDepths[i]; ++f)
                    text += std::string ("  ") + symbols[f] + "\n";
                // backtrace_symbols returns the pointers and their strings in one block, so a
                // single free releases them all.
                std::free (symbols);
            }
        }
        return text;
    }

    void FailNextAllocationOfSize (std::size_t size) { failingSize = size; }
    std::size_t LargestAllocation() { return largest.load(); }
    void ResetLargestAllocation() { largest.store (0); }
}

#ifndef QUORVANE_SANITIZED_HEAP
extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        CountSize (size);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        CountSize (count * size);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        // Counts as one operation even if the block moves, because glibc does the copy and release
        // internally.
        CountSize (size);
        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept { Free (p); }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        CountSize (size);
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        CountSize (size);
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, std::size_t alignment, std::size_t size) noexcept
    {
        CountSize (size);
        // Rejects alignments below a pointer's size or not a power of two: 24 & 23 is 16, so 24
        // fails, while 32 & 31 is 0. Errors come back as the return value, and out is left alone.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }
}
#endif

void* operator new (std::size_t size)
{
    // Tested before Allocate, so a forced failure is not counted by it. Disarming before the throw
    // limits it to one: with 64 armed, a request for 48 passes, the next for 64 throws and the one
    // after succeeds.
    if (failingSize != 0 && size == failingSize)
    {
        failingSize = 0;
        throw std::bad_alloc();
    }
    if (void* p = Allocate (size, alignof (std::max_align_t)))
        return p;
    throw std::bad_alloc();
}

// Forwards to the plain form, so an armed failure applies to arrays too; the nothrow and aligned
// forms do not look at it.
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

void operator delete (void* p) noexcept { Free (p); }
void operator delete[] (void* p) noexcept { Free (p); }
void operator delete (void* p, std::size_t) noexcept { Free (p); }
void operator delete[] (void* p, std::size_t) noexcept { Free (p); }
// The alignment can be ignored, because free accepts aligned blocks as well as ordinary ones.
void operator delete (void* p, std::align_val_t) noexcept { Free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { Free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { Free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { Free (p); }
