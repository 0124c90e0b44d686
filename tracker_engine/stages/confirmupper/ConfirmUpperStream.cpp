/*
 * Puts a proposing core and a gate behind an inner tracker: samples feed the core, and each inner
 * frame is first turned into a proposal and then gated against it. Create either builds that chain
 * or returns a phase-tracking engine alone.
 */
#include "tracker_engine/stages/confirmupper/ConfirmUpperStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/phasetrack/PhaseTrackStream.h"

namespace confirmupper
{
    Stream::Stream (const UpperGateSettings& settings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), core (rate), gateSettings (settings)
    {
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        // Computed before frame is overwritten, because the gate compares the untouched inner
        // frame with the proposal.
        const TrackerFrame proposed = core.Propose (frame);
        frame = GateUpperNotes (gateState, frame, proposed, gateSettings, core.GateAnalyser(), nullptr);
    }

    void Stream::ResetStage() noexcept
    {
        core.Reset();
        // Candidates and key mappings from before the reset must not meet the restarted core.
        gateState = {};
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::confirmupper;
        if (const auto handedOn = stages::HandedOnProfile (rule, profile, rate))
            return phasetrack::Create (*handedOn, text, rate);
        const auto integerRate = static_cast<int32_t> (rate);
        auto inner = phasetrack::Create (rule.innerProfile, text, static_cast<double> (integerRate));
        return std::make_unique<Stream> (GateSettingsForProfile (profile, integerRate), integerRate, std::move (inner));
    }
}
