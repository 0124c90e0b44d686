#pragma once

#include <array>
#include <cstdint>

// How a partial at frequency F is measured beside up to two neighbouring notes: the neighbour harmonics next to F
// (at most four points), the weights that predict their leakage into F's bin from the bins measured at those points,
// the variance left after that prediction, and whether the partial can be measured at all. The window's response is
// a kernel over frequency distance; the real part of a bin uses its even combination with the mirrored frequency,
// the imaginary part its odd one.
namespace decision73
{
    class NoteGrid;

    struct LeakagePlan
    {
        static constexpr int kMaximumPoints = 4;

        int32_t pointCount = 0;
        // 0 for a harmonic of neighbour A, 1 for neighbour B.
        std::array<int32_t, kMaximumPoints> pointRow {};
        // Harmonic number - 1 of the neighbour note.
        std::array<int32_t, kMaximumPoints> pointHarmonic {};
        std::array<float, kMaximumPoints> pointFrequency {};
        std::array<float, kMaximumPoints> evenCoefficient {};
        std::array<float, kMaximumPoints> oddCoefficient {};
        float evenVariance = 1.0f;
        float oddVariance = 1.0f;
        bool usable = false;
    };

    // The plans of one note for one neighbour pair; slot p stands for (p + 1)/2 times the note's frequency, partial
    // h uses slot 2h - 1 and the even slots stay cleared.
    struct PartialPlanCache
    {
        static constexpr int kSlots = 12;

        uint64_t valid = 0;
        int32_t neighbourA = -1;
        int32_t neighbourB = -1;
        // Per neighbour: how many of its harmonics the usable plans read.
        std::array<int32_t, 2> binCount {};
        std::array<LeakagePlan, kSlots> plans {};
    };

    // The window's response at a frequency distance, interpolated from its whole-hertz table; 0 from 1200 Hz on.
    float LeakageKernel (const NoteGrid& grid, float distanceHz) noexcept;

    // Neighbours are MIDI notes 0 to 90 or -1 for none.
    LeakagePlan BuildLeakagePlan (float frequencyHz, const NoteGrid& grid, int neighbourA, int neighbourB) noexcept;

    // Solves for the plan's even (sign +1) or odd (sign -1) coefficients and returns the variance left.
    float SolveLeakageKernel (const LeakagePlan& plan, const NoteGrid& grid, float frequencyHz, float sign,
                              std::array<float, LeakagePlan::kMaximumPoints>& coefficients) noexcept;
}
