#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/confirmupper/UpperConfirmCore.h"
#include "tracker_engine/stages/confirmupper/UpperGate.h"

#include <memory>
#include <string>

namespace confirmupper
{
    // Holds the upper notes that the phase evidence proposes back until the gate has confirmed them.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000.
        Stream (const UpperGateSettings& settings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept { core.PushSample (x); }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        const UpperGateSettings& Settings() const noexcept { return gateSettings; }

    private:
        UpperConfirmCore core;
        UpperGateState gateState;
        UpperGateSettings gateSettings;
    };

    // Profiles 0, 1 and 2 go to phasetrack::Create (0, 1 and 3), any other profile too (as 1) at a rate other than
    // exactly 44100 or 48000 Hz; the rest build a stream around phasetrack::Create (1) with the profile's gate
    // settings. text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
