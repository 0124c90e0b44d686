#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

// Control values reach the bowed-string model only clamped, and a value that is not finite only as its fallback.
inline double ClampOr (double value, double low, double high, double fallback)
{
    return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
}

// std::floor of a finite x below 2⁶³ in magnitude, the same to the bit (but for the sign of a zero), as a double and
// as an integer for an index; the plain x86-64 build has no rounding instruction, and the per-sample taps and cells
// take the floor of their places many times a sample.
struct FloorParts
{
    int64_t index;
    double whole;
};
inline FloorParts FloorPartsOf (double x)
{
    const auto truncated = static_cast<int64_t> (x);
    const auto whole = static_cast<double> (truncated);
    return whole > x ? FloorParts { truncated - 1, whole - 1.0 } : FloorParts { truncated, whole };
}

inline double FloorOf (double x)
{
    return FloorPartsOf (x).whole;
}

// (3 - 2a)·a², the fade every stage of the model uses; for a double or for lanes of them.
template <typename Value>
[[gnu::always_inline]] inline Value Smoothstep (const Value& a)
{
    return (3.0 - 2.0 * a) * a * a;
}

// 1 - e^(-1/(T·fs)): the one-pole coefficient of a time constant T.
inline double TimeConstantCoefficient (double seconds, double sampleRate)
{
    return 1.0 - std::exp (-1.0 / (seconds * sampleRate));
}

// 1 - e^(-2π·f/fs): the one-pole coefficient of a corner frequency f.
inline double CornerCoefficient (double frequency, double sampleRate)
{
    return 1.0 - std::exp (-2.0 * M_PI * frequency / sampleRate);
}

// Flushes subnormal results and operands to zero while it lives: the model's decaying tails, body modes and rosin
// cells would otherwise slow every operation on them many times over. Hosts scope this already; tests and tools that
// drive the model directly need it too.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        // Setting the register stalls the pipeline: only when a caller has not already.
        saved = _mm_getcsr();
        if ((saved & 0x8040u) != 0x8040u)
            _mm_setcsr (saved | 0x8040u); // flush to zero, denormals are zero
#elif defined(__aarch64__)
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        const uint64_t flushed = saved | (uint64_t { 1 } << 24);
        asm volatile ("msr fpcr, %0" : : "r"(flushed));
#endif
    }
    ~ScopedFlushDenormals()
    {
#if defined(__SSE__) || defined(__x86_64__)
        if ((saved & 0x8040u) != 0x8040u)
            _mm_setcsr (saved);
#elif defined(__aarch64__)
        asm volatile ("msr fpcr, %0" : : "r"(saved));
#endif
    }
    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if defined(__aarch64__)
    uint64_t saved = 0;
#else
    unsigned int saved = 0;
#endif
};
