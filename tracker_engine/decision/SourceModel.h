#pragma once

#include "tracker_engine/decision/HarmonicPeaks.h"
#include "tracker_engine/decision/NoteGridAnalyser.h"
#include "tracker_engine/decision/SampleRing.h"

#include <array>
#include <complex>
#include <cstdint>

// A candidate's partials 1 to 6 explained by up to three sources: the candidate's partial seen as a harmonic of the
// note an octave below, and the harmonics of its two neighbour notes.
namespace decision73
{
    struct SourceFit
    {
        std::array<std::complex<float>, 3> amplitude {};
        // The source's harmonic number in its row; 0: the source takes no part.
        std::array<int32_t, 3> harmonic {};
        std::array<float, 3> prior {};
        std::complex<float> latestValue;
        float consistency = 0.0f;
    };

    struct SourceModel
    {
        // 0 while not built.
        uint64_t position = 0;
        int32_t note = 0;
        int32_t strongPeaks = 0;
        // The octave below, neighbour A, neighbour B; a row's note is -1 while the model is not built.
        std::array<HarmonicPeaks, 3> rows { HarmonicPeaks { -1, {} }, HarmonicPeaks { -1, {} }, HarmonicPeaks { -1, {} } };
        std::array<SourceFit, 6> partials {};
    };

    // The candidate note n (49..78) with neighbours a and b (-1: none) at position t: the rows' strongest clean
    // harmonics, and per partial its three sources fitted over six windows spread across the last three window
    // spans. Too early a position leaves the model unbuilt.
    SourceModel FitNeighbourSources (HarmonicKernelBank& peaks, NoteGridAnalyser& motion, int note, int neighbourA,
                                     int neighbourB, uint64_t position, const InputRing& ring) noexcept;

    // Regularised least squares over count windows (at most 6), weighing later windows more, for the sources fit
    // names; source 0 is drawn towards its value from the newest window alone.
    std::array<std::complex<float>, 3> SolveSourceAmplitudes (const SourceFit& fit,
                                                              const std::array<std::complex<float>, 3>* basis,
                                                              const std::complex<float>* observations,
                                                              int count) noexcept;
}
