#pragma once

#include <cstdint>

namespace reeds
{
    // Row and level positions of the per-note tables: one row per semitone from the lowest note, three dynamic
    // levels (soft 0.2, medium 0.55, loud 0.94).
    struct TablePosition
    {
        int32_t row = 0;
        double rowFraction = 0.0;
        int32_t level = 0;
        double levelFraction = 0.0;

        static TablePosition At (double pitch, int32_t lowest, int32_t highest, double dynamic);
    };

    // The dynamic levels (0, 1) with fraction (x - 0.2)/0.35 below 0.55, else (1, 2) with (x - 0.55)/0.39.
    int32_t LevelPair (double dynamic);
    double LevelFraction (double dynamic);
    double Smoothstep (double x);

    // One saxophone: its range, tuning of the reed and the data that make its sound. Tables are compiled in
    // (SaxTables.cpp, written by tools/sax_tables).
    struct SaxInstrument
    {
        static constexpr int32_t tenor = 0, baritone = 1, alto = 2, soprano = 3, count = 4;
        static constexpr int32_t kernelTaps = 64;
        // Per note row: 3 levels × 3 phases (attack, transition, steady) × 64 (flow, pressure) pairs.
        static constexpr int32_t kernelValuesPerRow = 3 * 3 * kernelTaps * 2;
        static constexpr int32_t combValues = 17;
        static constexpr int32_t combValuesPerRow = 3 * combValues;
        static constexpr int32_t gestureValuesPerRow = 3 * 5;
        static constexpr int32_t timingValuesPerRow = 3 * 3;

        int32_t lowest;
        int32_t highest;
        double refPitch;
        double reedFrequencyBase;
        double reedFrequencySlope;
        double openingBase;
        double speakScale;
        double kernelScale;
        const int16_t* kernels;
        const int16_t* combProfiles;
        // Per row and level: T0, T1, T2 (cents), vibrato depth scale, vibrato rate offset (Hz); null for the tenor.
        const float* gestures;
        // Per row and level: a, b, c (seconds); alto and soprano only.
        const float* timings;

        int32_t Rows() const { return highest - lowest + 1; }
        TablePosition Position (double pitch, double dynamic) const
        {
            return TablePosition::At (pitch, lowest, highest, dynamic);
        }

        static const SaxInstrument& Get (int32_t id);
    };

    // Adds weight × the instrument's kernel at pitch to kernel (64 pairs of flow and pressure weights), mixed from
    // the two nearest rows, the two levels of the pair with the dynamic fraction, and the phase weights.
    void AccumulateBoreKernel (float* kernel, const SaxInstrument& instrument, bool upperLevels, double attack,
                               double transition, double steady, double pitch, double dynamicFraction,
                               double weight);

    // The accent's pitch scoop and the vibrato's depth scale and rate offset of one instrument, added with weight.
    struct NoteGesture
    {
        double pitchOffset = 0.0;
        double depthScale = 1.0;
        double rateOffset = 0.0;
    };
    void AccumulateNoteGesture (NoteGesture& gesture, const SaxInstrument& instrument, double weight, double breath,
                                double pitch, double noteAge, double accentAge, double accentStrength);

    // profile[k] += weight × the instrument's comb profile value k at pitch and dynamic J.
    void AccumulateCombProfile (double* profile, const SaxInstrument& instrument, double weight, double pitch,
                                double dynamic);

    // (a, b, c) of the register-timing table at pitch and dynamic J.
    void RegisterTiming (double* abc, const SaxInstrument& instrument, double pitch, double dynamic);
}
