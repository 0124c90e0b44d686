/*
 * Turns a pitch and a dynamic into a place in per-semitone tables and mixes the neighbouring rows
 * and levels into buffers the caller owns. TablePosition::At finds the place, and the functions
 * below it blend two rows by two levels with weights that add up to the requested scale. The
 * Accumulate functions add to what is already there, so a caller starts from a cleared buffer and
 * can blend several instruments. Apart from the constant instrument list, nothing is kept between
 * calls.
 */
#include "instruments/reeds/SaxInstrument.h"

#include "instruments/reeds/SaxTables.h"

#include <algorithm>
#include <cmath>

namespace reeds
{
    int32_t LevelPair (double dynamic) { return dynamic < 0.55 ? 0 : 1; }

    double LevelFraction (double dynamic)
    {
        // Both branches meet at the medium level: just below 0.55 the fraction nears 1 in pair (0,
        // 1), and at 0.55 it is 0 in pair (1, 2). A dynamic of 0.375 gives 0.175 / 0.35 = 0.5.
        return dynamic < 0.55 ? std::clamp ((dynamic - 0.2) / 0.35, 0.0, 1.0)
                              : std::clamp ((dynamic - 0.55) / 0.39, 0.0, 1.0);
    }

    double Smoothstep (double x)
    {
        x = std::clamp (x, 0.0, 1.0);
        return x * x * (3.0 - 2.0 * x);
    }

    TablePosition TablePosition::At (double pitch, int32_t lowest, int32_t highest, double dynamic)
    {
        const int32_t span = highest - lowest;
        const double m = std::clamp (pitch - lowest, 0.0, (double) span);
        TablePosition position;
        // Stopping at span - 1 keeps row + 1 inside the table. For the range 44 to 76, pitch 60.25
        // gives row 16 and fraction 0.25, while pitch 76 gives row 31 and fraction 1. The range
        // must cover at least two notes.
        position.row = std::min ((int32_t) std::floor (m), span - 1);
        position.rowFraction = m - position.row;
        position.level = LevelPair (dynamic);
        position.levelFraction = LevelFraction (dynamic);
        return position;
    }

    const SaxInstrument& SaxInstrument::Get (int32_t id)
    {
        // The order must match the tenor, baritone, alto and soprano constants, since the id is
        // used directly as the index.
        static const SaxInstrument instruments[count] = {
            { 44, 76, 59.35, 1540.0, 790.0, 0.48, 1.0, 933700.0, saxTables::tenorKernels, saxTables::tenorComb,
              nullptr, nullptr },
            { 36, 70, 52.35, 1220.0, 660.0, 0.515, 1.1, 469600.0, saxTables::baritoneKernels,
              saxTables::baritoneComb, saxTables::baritoneGestures, nullptr },
            { 49, 81, 64.35, 1920.0, 930.0, 0.451, 0.85, 383060.0, saxTables::altoKernels, saxTables::altoComb,
              saxTables::altoGestures, saxTables::altoTimings },
            { 56, 88, 71.35, 2550.0, 1080.0, 0.426, 0.76, 781720.0, saxTables::sopranoKernels,
              saxTables::sopranoComb, saxTables::sopranoGestures, saxTables::sopranoTimings },
        };
        return instruments[std::clamp (id, 0, count - 1)];
    }

    void AccumulateBoreKernel (float* kernel, const SaxInstrument& instrument, bool upperLevels, double attack,
                               double transition, double steady, double pitch, double dynamicFraction,
                               double weight)
    {
        // Only the row part is used here, so the dynamic passed is 0. The level pair and its
        // fraction come from upperLevels and dynamicFraction.
        const auto position = TablePosition::At (pitch, instrument.lowest, instrument.highest, 0.0);
        const int32_t lowerLevel = upperLevels ? 1 : 0;
        const double phases[3] = { attack, transition, steady };
        for (int32_t r = 0; r < 2; ++r)
        {
            const double rowWeight = r == 0 ? 1.0 - position.rowFraction : position.rowFraction;
            for (int32_t l = 0; l < 2; ++l)
            {
                const double levelWeight = l == 0 ? 1.0 - dynamicFraction : dynamicFraction;
                const double g = rowWeight * levelWeight * weight / instrument.kernelScale;
                // On an exact semitone one of the two rows has weight 0, so half of the table
                // reads are skipped.
                if (g == 0.0)
                    continue;
                // A row holds 1152 values, a level 384 and a phase 128. Level 1, phase 2 of a row
                // therefore starts 384 + 256 = 640 values into it.
                const int16_t* levelRow = instrument.kernels
                                          + (size_t) (position.row + r) * SaxInstrument::kernelValuesPerRow
                                          + (size_t) (lowerLevel + l) * 3 * SaxInstrument::kernelTaps * 2;
                for (int32_t phase = 0; phase < 3; ++phase)
                {
                    const float gain = (float) (g * phases[phase]);
                    if (gain == 0.0f)
                        continue;
                    const int16_t* values = levelRow + phase * SaxInstrument::kernelTaps * 2;
                    for (int32_t i = 0; i < SaxInstrument::kernelTaps * 2; ++i)
                        kernel[i] += gain * (float) values[i];
                }
            }
        }
    }

    namespace
    {
        // Interpolates count values per level of a row-major table of rows × 3 levels × count.
        template <typename Value>
        void Interpolate (double* out, const Value* table, int32_t count, const TablePosition& p, double scale)
        {
            for (int32_t r = 0; r < 2; ++r)
                for (int32_t l = 0; l < 2; ++l)
                {
                    const double w = (r == 0 ? 1.0 - p.rowFraction : p.rowFraction)
                                     * (l == 0 ? 1.0 - p.levelFraction : p.levelFraction) * scale;
                    if (w == 0.0)
                        continue;
                    const Value* values = table + ((size_t) (p.row + r) * 3 + (size_t) (p.level + l)) * count;
                    for (int32_t k = 0; k < count; ++k)
                        out[k] += w * (double) values[k];
                }
        }
    }

    void AccumulateNoteGesture (NoteGesture& gesture, const SaxInstrument& instrument, double weight, double breath,
                                double pitch, double noteAge, double accentAge, double accentStrength)
    {
        // An instrument without gestures adds nothing, which counts as a depth scale of 1 and a
        // rate offset of 0.
        if (instrument.gestures == nullptr)
            return;
        double v[5] = {};
        Interpolate (v, instrument.gestures, 5, instrument.Position (pitch, breath), 1.0);
        const double t = accentAge;
        if (t < 4.0)
        {
            // A note older than its accent gets a smaller scoop: the two fast terms fall to 0.45
            // as the age difference reaches 0.12 s. A difference of 0.06 s gives 0.725.
            const double f = noteAge < t ? 1.0 : 1.0 - 0.55 * std::min ((noteAge - t) / 0.12, 1.0);
            // Two terms decay from the accent, while the third swells in, holds until 0.43 s and
            // then fades. The factor 0.01 turns cents into semitones.
            gesture.pitchOffset += (f * (std::exp (-t / 0.048) * v[0] + std::exp (-t / 0.145) * v[1])
                                    + v[2] * std::exp (-std::max (t - 0.43, 0.0) / 0.46) * (1.0 - std::exp (-t / 0.115)))
                                   * 0.01 * weight * accentStrength;
        }
        // Adding the distance from 1 makes instrument weights that sum to 1 give a weighted mean:
        // half of 1.4 plus half of a tenor gives 1.2.
        gesture.depthScale += (v[3] - 1.0) * weight;
        gesture.rateOffset += v[4] * weight;
    }

    void AccumulateCombProfile (double* profile, const SaxInstrument& instrument, double weight, double pitch,
                                double dynamic)
    {
        Interpolate (profile, instrument.combProfiles, SaxInstrument::combValues, instrument.Position (pitch, dynamic),
                     weight / 32768.0);
    }

    void RegisterTiming (double* abc, const SaxInstrument& instrument, double pitch, double dynamic)
    {
        // Interpolate adds to its output, so the result is cleared first. The instrument must have
        // a timing table.
        abc[0] = abc[1] = abc[2] = 0.0;
        Interpolate (abc, instrument.timings, 3, instrument.Position (pitch, dynamic), 1.0);
    }
}
