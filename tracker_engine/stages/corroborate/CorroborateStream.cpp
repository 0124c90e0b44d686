/*
 * Weighs the inner frame against the core's proposal once per frame and returns what the gate
 * decides. Input samples go to both the core and the rival analyser first, since both must have
 * heard the hop before CorroborateHop judges it. The gate state carries over between hops, so it
 * is cleared together with the two analysers.
 */
#include "tracker_engine/stages/corroborate/CorroborateStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/confirmupper/ConfirmUpperStream.h"
#include "tracker_engine/stages/rivalpitch/RivalGate.h"
#include "tracker_engine/stages/rivalpitch/RivalPitchStream.h"

namespace corroborate
{
    Stream::Stream (int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), core (rate), rivalAnalyser (rate), sampleRate (rate)
    {
    }

    TrackerFrame Stream::CorroborateHop (const TrackerFrame& inner, const TrackerFrame& proposed) noexcept
    {
        const auto analyse = [this] (int32_t note) { return rivalAnalyser.Analyse (note); };
        // Handed over as a callback, so neighbours are analysed only for notes the gate asks
        // about.
        const auto explained = [&] (int32_t note) { return NeighbourExplains (note, sampleRate, analyse); };
        return rivalpitch::GateOrOverrule (gateState, inner, proposed, sampleRate, core.GateAnalyser(), explained);
    }

    void Stream::ResetStage() noexcept
    {
        core.Reset();
        rivalAnalyser.Reset();
        gateState = {};
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::corroborate;
        if (const auto handedOn = stages::HandedOnProfile (rule, profile, rate))
            return rivalpitch::Create (*handedOn, text, rate);
        // Only whole rates get this far, so the cast loses nothing.
        const auto integerRate = static_cast<int32_t> (rate);
        auto inner = confirmupper::Create (rule.innerProfile, text, static_cast<double> (integerRate));
        return std::make_unique<Stream> (integerRate, std::move (inner));
    }
}
