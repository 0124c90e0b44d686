#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/pluckmotion/PluckKeyState.h"
#include "tracker_engine/stages/pluckmotion/PluckMotionState.h"

#include <memory>
#include <string>

namespace pluckmotion
{
    // Gives a sounding low note a new key when the string timing step finds it plucked again and the motion of its
    // harmonics confirms the change, over the attack stage's frames refined by the odd-partial analysis.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000.
        Stream (const PluckMotionSettings& settings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept { state.PushSample (x); }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        const PluckMotionSettings& Settings() const noexcept { return settings; }

    private:
        PluckMotionState state;
        PluckKeyState keys;
        PluckMotionSettings settings;
        // The hop's record, kept here rather than on the audio thread's stack.
        PluckMotionHop hop;
    };

    // The settings of a building profile: 6, 7 and 8 use the motion hypotheses 1, 2 and 3; 9 takes every triggered
    // change; 10 a weaker partial level; 11 never issues a key but lets a new note that only echoes its octave keep
    // the old key; 12 and 13 ask more of hypotheses 2 and 3; 5 and the rest take hypothesis 0.
    PluckMotionSettings SettingsForProfile (int profile) noexcept;

    // Profiles 0 to 4 go to stringtime::Create (0, 1, 2, 5, 3), any other profile too (as 2) at a rate other than
    // exactly 44100 or 48000 Hz; the rest build a stream around oddpartial::Create (1). text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
