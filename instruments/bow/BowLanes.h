#pragma once

#include "tracker_engine/live/ProcessorFeatures.h"

#include <cstring>

// Four doubles side by side: the lanes of the model's vector steps. Every lane does exactly what the scalar step
// does for its element, and sums keep a fixed order, so a step gives the same result whether the compiler makes the
// lanes two SSE2 halves or one AVX2 register; the AVX2 build of a step is chosen at run time where the processor has
// it. The helpers are always inlined: a vector of 32 bytes must not cross a call between the two builds.
using BowLanes = double __attribute__ ((vector_size (32)));

// Taken and given by reference: a vector passed or returned by value without AVX would change the calling convention.
// A scalar in an operation with lanes stands for itself in every lane.
[[gnu::always_inline]] inline void LoadLanes (BowLanes& v, const double* p)
{
    std::memcpy (&v, p, sizeof v);
}

[[gnu::always_inline]] inline void StoreLanes (double* p, const BowLanes& v)
{
    std::memcpy (p, &v, sizeof v);
}

// Runs a step's body compiled for AVX2 where the processor has it, else compiled for any x86-64.
#define BOW_DISPATCH_LANES(body, ...)                                                                                 \
    (live::processorHasAvx2 ? body##Avx2 (__VA_ARGS__) : body##Plain (__VA_ARGS__))

// Defines bodyPlain and bodyAvx2 from an always-inlined body of the given signature.
#define BOW_LANE_BUILDS(result, body, parameters, arguments)                                                          \
    result body##Plain parameters { return body arguments; }                                                           \
    __attribute__ ((target ("avx2"))) result body##Avx2 parameters { return body arguments; }
