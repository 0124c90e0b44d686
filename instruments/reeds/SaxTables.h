#pragma once

#include <cstdint>

// The saxophones' constant tables, written by tools/sax_tables into SaxTables.cpp; SaxTables.manifest beside it
// lists their sizes and digest.
namespace reeds::saxTables
{
    constexpr int32_t baritoneRows = 35;
    constexpr int32_t otherRows = 33;
    constexpr int32_t radiationTaps = 59;
    constexpr int32_t radiationVectors = 29;
    constexpr int32_t bodyResonances = 5;
    constexpr int32_t bodyPhases = 4;

    extern const int16_t tenorKernels[];
    extern const int16_t baritoneKernels[];
    extern const int16_t altoKernels[];
    extern const int16_t sopranoKernels[];

    extern const int16_t tenorComb[];
    extern const int16_t baritoneComb[];
    extern const int16_t altoComb[];
    extern const int16_t sopranoComb[];

    extern const float baritoneGestures[];
    extern const float altoGestures[];
    extern const float sopranoGestures[];

    extern const float altoTimings[];
    extern const float sopranoTimings[];

    // Per baritone row: 29 vectors of 59 tap gains, scale 1/25679.
    extern const int16_t baritoneRadiation[];
    // Per baritone row: 3 levels × 4 phases × 5 body gains, scale 2^-15.
    extern const int16_t baritoneBody[];
}
