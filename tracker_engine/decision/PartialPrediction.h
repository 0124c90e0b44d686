#pragma once

#include "tracker_engine/decision/DeviationSummary.h"
#include "tracker_engine/decision/NoteGridAnalyser.h"
#include "tracker_engine/decision/PartialBins.h"
#include "tracker_engine/decision/PartialMotion.h"

#include <array>
#include <cstdint>

// The newest window's partials predicted from three older windows, explained as the fitted motion's continuation
// plus one new component with a motion of its own.
namespace decision73
{
    struct PartialPrediction
    {
        // baseline: the old component carried to the newest window; scale: the new one; noise: the fit's noise.
        PartialComparisons refit {};
        // The newest window's measurement.
        PartialBins reference;
    };

    // older holds the windows at evaluation - 2 spans, - 1 span and at evaluation (oldest first); newest the window
    // lookAhead spans after evaluation. Predicts only from 2.6 spans after the motion's fit on.
    PartialPrediction PredictPartials (const NoteGridAnalyser& analyser, int note, const PartialMotion& motion,
                                       uint64_t evaluation, int lookAhead, const std::array<PartialBins, 3>& older,
                                       const PartialBins& newest) noexcept;
}
