#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/stringtime/StringTimeKeyState.h"
#include "tracker_engine/stages/stringtime/StringTimeState.h"

#include <memory>
#include <string>

namespace stringtime
{
    // Gives a sounding low note that was plucked again a new key from the hop in which the new pluck is confirmed by
    // its fresh onset, over the attack stage's frames refined by the odd-partial analysis.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000.
        Stream (const StringTimeSettings& settings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept { state.PushSample (x); }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        const StringTimeSettings& Settings() const noexcept { return settings; }

    private:
        StringTimeState state;
        StringTimeKeyState keys;
        StringTimeSettings settings;
    };

    // The settings of a building profile: 6 and 7 check the aligned and the odd-only onset; 8 starts on the
    // odd-partial refinements' hints only, 9 on the upper octave's; 10 confirms on one check; 11 ignores the tail; 12
    // checks the aligned onset harder, on the refinements' hints only; 5 and the rest take the defaults.
    StringTimeSettings SettingsForProfile (int profile) noexcept;

    // Profiles 0 to 4 go to oddpartial::Create (0, 1, 5, 4, 3), any other profile too (as 5) at a rate other than
    // exactly 44100 or 48000 Hz; the rest build a stream around oddpartial::Create (1). text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
