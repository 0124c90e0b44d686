#pragma once

#include "tracker_engine/decision/HarmonicPeaks.h"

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
}
