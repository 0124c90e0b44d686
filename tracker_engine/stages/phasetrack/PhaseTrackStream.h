#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/phasetrack/PartialPhaseAnalyser.h"
#include "tracker_engine/stages/uppermotion/UpperConfirmState.h"

#include <memory>
#include <string>

namespace phasetrack
{
    // Confirms, re-keys or briefly adds the note an octave above a sounding low note when the partial phase evidence
    // shows it attacked.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000.
        Stream (int32_t profile, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept { phaseAnalyser.PushSample (x); }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        const uppermotion::UpperConfirmSettings& Settings() const noexcept { return settings; }

    private:
        PartialPhaseAnalyser phaseAnalyser;
        uppermotion::UpperConfirmState confirmState;
        uppermotion::UpperConfirmSettings settings;
    };

    // Profiles 0, 1 and 2 go to uppermotion::Create (0, 1 and 3), any other profile too (as 1) at a rate other than
    // exactly 44100 or 48000 Hz; the rest build a stream around uppermotion::Create (1). text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
