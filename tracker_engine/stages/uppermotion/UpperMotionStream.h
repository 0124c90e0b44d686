#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/uppermotion/UpperConfirmState.h"
#include "tracker_engine/stages/uppermotion/UpperMotionAnalyser.h"

#include <memory>
#include <string>

namespace uppermotion
{
    // Confirms, re-keys or briefly adds the note an octave above a sounding low note when the motion of the partials
    // they share shows it attacked.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000.
        Stream (int32_t profile, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept { motionAnalyser.PushSample (x); }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        const UpperConfirmSettings& Settings() const noexcept { return settings; }

    private:
        UpperMotionAnalyser motionAnalyser;
        UpperConfirmState confirmState;
        UpperConfirmSettings settings;
    };

    // The confirmation settings of a building profile: 4 checks even against odd partials and confirms in two steps;
    // 5, 6, 7, 10 and 11 decide by evidence value 0, 1, 3, 4 and 5; 8 only adds absent upper notes, 9 only re-keys
    // present ones; 3 and the rest decide by evidence value 2.
    UpperConfirmSettings SettingsForProfile (int profile) noexcept;

    // Profiles 0, 1 and 2 go to stringorder::Create (0, 2 and 5), any other profile too (as 2) at a rate other than
    // exactly 44100 or 48000 Hz; the rest build a stream around stringorder::Create (2). text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
