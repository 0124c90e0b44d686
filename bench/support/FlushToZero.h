#pragma once

#include <xmmintrin.h>

// Flush-to-zero and denormals-are-zero on or off for the scope, as a host's audio callback may leave them.
struct FlushToZero
{
    explicit FlushToZero (bool on) : saved (_mm_getcsr()) { _mm_setcsr (on ? saved | 0x8040u : saved & ~0x8040u); }
    ~FlushToZero() { _mm_setcsr (saved); }
    FlushToZero (const FlushToZero&) = delete;
    FlushToZero& operator= (const FlushToZero&) = delete;

    unsigned int saved;
};
