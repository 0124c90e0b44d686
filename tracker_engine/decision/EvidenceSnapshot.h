#pragma once

#include "tracker_engine/decision/DecisionTrack.h"

#include <cstdint>

namespace decision73
{
    // A track's source model evaluated at position: per partial what the signal holds, what the model's sources
    // predict of it, the first source's basis and the fit's newest magnitude and consistency. Only the position is
    // set when the model is not built, position precedes it, or position is earlier than five spans and four samples.
    EvidenceSnapshot BuildEvidenceSnapshot (HarmonicKernelBank& peaks, NoteGridAnalyser& motion, const SourceModel& model,
                                            int neighbourA, int neighbourB, uint64_t position,
                                            const InputRing& ring) noexcept;
}
