#pragma once

#include "tracker_engine/stages/uppermotion/UpperConfirmState.h"

#include <cstdint>

namespace phasetrack
{
    // The confirmation settings of the phase-tracking evidence for a profile; the stages that embed this work use
    // profile 3.
    void FillPhaseTrackSettings (uppermotion::UpperConfirmSettings& settings, int32_t profile) noexcept;
}
