#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/confirmupper/UpperConfirmCore.h"
#include "tracker_engine/stages/confirmupper/UpperGate.h"
#include "tracker_engine/stages/rivalpitch/RivalPitchAnalyser.h"

#include <memory>
#include <string>

namespace rivalpitch
{
    // The gated upper-note confirmation, with every upper note confirmed in a hop examined once more: when the new
    // component at it lies off its pitch by the measure the profile selects, the hop's confirmations are overruled.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000.
        Stream (int32_t profile, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept
        {
            core.PushSample (x);
            rivalAnalyser.PushSample (x);
        }

        void RefineFrame (TrackerFrame& frame) noexcept { frame = RivalGateHop (frame, core.Propose (frame)); }
        void ResetStage() noexcept;

        TrackerFrame RivalGateHop (const TrackerFrame& inner, const TrackerFrame& proposed) noexcept;

    private:
        confirmupper::UpperConfirmCore core;
        RivalPitchAnalyser rivalAnalyser;
        confirmupper::UpperGateState gateState;
        int32_t sampleRate;
        int32_t profile;
    };

    // Profiles 0 to 3 go to confirmupper::Create with the same profile, any other profile too (as 1) at a rate other
    // than exactly 44100 or 48000 Hz; the rest build a stream around confirmupper::Create (1). text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
