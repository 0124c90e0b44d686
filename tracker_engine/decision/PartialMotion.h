#pragma once

#include "tracker_engine/decision/NoteGridAnalyser.h"
#include "tracker_engine/decision/PartialBins.h"

#include <array>
#include <complex>
#include <cstdint>

// How partials 1 to 6 of a note turn and decay from span to span, fitted on three windows one span apart: the
// model that later measurements of the note are predicted from.
namespace decision73
{
    struct PartialMotionEntry
    {
        std::complex<float> latest;
        // Turn per span beyond the nominal, within the note's tolerance.
        float phaseDrift = 0.0f;
        // Natural-log level change per span, within [-0.29, 0.05].
        float logDecay = 0.0f;
        // How far the newest value lies from its one-span prediction.
        float residual = 0.0f;
        float coherence = 0.0f;
    };

    struct PartialMotion
    {
        // The newest window's position; 0 while not fitted.
        uint64_t position = 0;
        // Zero for a partial absent in the newest window.
        std::array<PartialMotionEntry, 6> partials {};
    };

    // Note 49 to 78; positions before three spans and three samples give an unfitted result.
    PartialMotion FitPartialMotion (NoteGridAnalyser& analyser, int note, int neighbourA, int neighbourB,
                                    uint64_t position, const InputRing& ring) noexcept;
}
