/*
 * Wraps an uppermotion engine: samples go to the phase analyser, and each frame passes through
 * AnalyseHop and then ConfirmUpperNotes, which yields the frame handed on.
 */
#include "tracker_engine/stages/phasetrack/PhaseTrackStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/phasetrack/PhaseTrackSettings.h"
#include "tracker_engine/stages/uppermotion/UpperMotionStream.h"

namespace phasetrack
{
    Stream::Stream (int32_t profile, int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), phaseAnalyser (rate), confirmState (rate)
    {
        FillPhaseTrackSettings (settings, profile);
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        // The incoming frame is read in full before the result replaces it.
        frame = uppermotion::ConfirmUpperNotes (confirmState, phaseAnalyser.AnalyseHop (frame), settings);
    }

    void Stream::ResetStage() noexcept
    {
        // Both are reset together, so that confirmations do not outlive the history they rest on.
        phaseAnalyser.Reset();
        confirmState.Reset();
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::phasetrack;
        if (const auto handedOn = stages::HandedOnProfile (rule, profile, rate))
            return uppermotion::Create (*handedOn, text, rate);
        // Past the hand-on the rate is exactly 44100 or 48000, so the cast loses nothing.
        const auto integerRate = static_cast<int32_t> (rate);
        auto inner = uppermotion::Create (rule.innerProfile, text, static_cast<double> (integerRate));
        return std::make_unique<Stream> (profile, integerRate, std::move (inner));
    }
}
