/*
 * Joins two analysers fed with the same samples and a confirmation state that turns the phase
 * analysis of each inner frame into proposed upper notes.
 */
#include "tracker_engine/stages/confirmupper/UpperConfirmCore.h"

#include "tracker_engine/stages/phasetrack/PhaseTrackSettings.h"

namespace confirmupper
{
    UpperConfirmCore::UpperConfirmCore (int32_t rate) : gateAnalyser (rate), phaseAnalyser (rate), confirmState (rate)
    {
        phasetrack::FillPhaseTrackSettings (phaseSettings, 3);
    }

    void UpperConfirmCore::Reset() noexcept
    {
        // All three hold history of the same stream, so they are cleared together.
        gateAnalyser.Reset();
        phaseAnalyser.Reset();
        confirmState.Reset();
    }

    TrackerFrame UpperConfirmCore::Propose (const TrackerFrame& inner) noexcept
    {
        return uppermotion::ConfirmUpperNotes (confirmState, phaseAnalyser.AnalyseHop (inner), phaseSettings);
    }
}
