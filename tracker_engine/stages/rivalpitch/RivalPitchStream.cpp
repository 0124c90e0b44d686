/*
 * Puts a second opinion behind the upper-note gate. Each sample feeds both the confirmation core
 * and the rival analyser, so both stand at the same sample count when a frame is refined; the core
 * proposes, the gate confirms, and the analyser may overrule what was confirmed.
 */
#include "tracker_engine/stages/rivalpitch/RivalPitchStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/confirmupper/ConfirmUpperStream.h"
#include "tracker_engine/stages/rivalpitch/RivalGate.h"

namespace rivalpitch
{
    Stream::Stream (int32_t stageProfile, int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), core (rate), rivalAnalyser (rate), sampleRate (rate), profile (stageProfile)
    {
    }

    TrackerFrame Stream::RivalGateHop (const TrackerFrame& inner, const TrackerFrame& proposed) noexcept
    {
        // The check runs only for notes confirmed in this hop, so the costly analysis is not made
        // for the others. The profile doubles as the kind that RivalCheck expects.
        return GateOrOverrule (gateState, inner, proposed, sampleRate, core.GateAnalyser(), [this] (int32_t note) {
            return RivalCheck (profile, sampleRate, rivalAnalyser.Analyse (note));
        });
    }

    void Stream::ResetStage() noexcept
    {
        core.Reset();
        rivalAnalyser.Reset();
        // The gate state carries over between hops and must restart with the two analysers that
        // feed its decisions.
        gateState = {};
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::rivalpitch;
        if (const auto handedOn = stages::HandedOnProfile (rule, profile, rate))
            return confirmupper::Create (*handedOn, text, rate);
        const auto integerRate = static_cast<int32_t> (rate);
        auto inner = confirmupper::Create (rule.innerProfile, text, static_cast<double> (integerRate));
        return std::make_unique<Stream> (profile, integerRate, std::move (inner));
    }
}
