#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/confirmupper/UpperGateAnalyser.h"
#include "tracker_engine/stages/phasetrack/PartialPhaseAnalyser.h"
#include "tracker_engine/stages/uppermotion/UpperConfirmState.h"

#include <cstdint>

namespace confirmupper
{
    // The phase-tracking confirmation of upper notes with its profile-3 settings, and the gate's analyser, as the
    // gated stages embed them. Allocates at construction only.
    class UpperConfirmCore
    {
    public:
        explicit UpperConfirmCore (int32_t rate);

        // Every input sample, the phase analyser's first.
        void PushSample (float x) noexcept
        {
            phaseAnalyser.PushSample (x);
            gateAnalyser.PushSample (x);
        }

        void Reset() noexcept;

        // Once per hop, after the hop's samples: the inner frame with the upper notes the phase evidence proposes,
        // each newly confirmed one under a key tagged 0xF9.
        TrackerFrame Propose (const TrackerFrame& inner) noexcept;

        UpperGateAnalyser& GateAnalyser() noexcept { return gateAnalyser; }
        const uppermotion::UpperConfirmSettings& PhaseSettings() const noexcept { return phaseSettings; }

    private:
        UpperGateAnalyser gateAnalyser;
        phasetrack::PartialPhaseAnalyser phaseAnalyser;
        uppermotion::UpperConfirmState confirmState;
        uppermotion::UpperConfirmSettings phaseSettings;
    };
}
