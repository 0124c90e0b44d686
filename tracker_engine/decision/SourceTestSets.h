#pragma once

#include "tracker_engine/decision/DeviationSummary.h"
#include "tracker_engine/decision/PartialBins.h"
#include "tracker_engine/decision/PartialMotion.h"
#include "tracker_engine/decision/SourceModel.h"

#include <array>
#include <complex>
#include <cstdint>

// The two sets a candidate's newest partials are compared against: the refit prediction, and the source blend, whose
// baseline moves towards what the candidate's source model predicts as far as that model has proved itself.
namespace decision73
{
    struct SourceTestSets
    {
        PartialComparisons refit {};
        PartialComparisons sourceBlend {};
        PartialBins reference;
        // Mean over the present partials of the source fit's consistency times row 0's match now.
        float modelScore = 0.0f;
        // 0 until the sets can be built.
        int32_t strongPeaks = 0;
    };

    // Per active source, its basis value seconds after the model's position under the rows' motion (or none).
    std::array<std::complex<float>, 3> SourceBasis (float seconds, const HarmonicKernelBank& peaks,
                                                    const SourceModel& model, const SourceFit& fit,
                                                    const std::array<RowMotion, 3>& rowMotion, bool unitMotion) noexcept;

    // Each model row's motion from the model's position to position; a row without peaks keeps gain 1, shift 0,
    // match 1.
    std::array<RowMotion, 3> ModelRowMotion (HarmonicKernelBank& peaks, const SourceModel& model, uint64_t position,
                                             const InputRing& ring) noexcept;

    // Built once both the motion and the model exist and the position lies 4.65 window spans past the model.
    SourceTestSets EvaluateSourceTests (HarmonicKernelBank& peaks, NoteGridAnalyser& motionAnalyser,
                                        const PartialMotion& motion, const SourceModel& model, int neighbourA,
                                        int neighbourB, uint64_t position, const InputRing& ring) noexcept;
}
