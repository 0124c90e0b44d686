#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/jointpick/JointPickHopState.h"
#include "tracker_engine/stages/jointpick/JointPickRefiner.h"

#include <memory>
#include <string>

namespace jointpick
{
    // Restarts the note an octave above a young low note under a key of its own when the low note's even harmonics
    // show that the octave was picked again with it.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000; throws what JointPickAnalyser throws.
        Stream (JointPickSettings settings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSpan (const float* samples, size_t count) noexcept { hopState.PushBlock (samples, count); }
        void RefineFrame (TrackerFrame& frame) noexcept
        {
            frame = RefineJointPickFrame (refiner, hopState.Analyse (frame), settings, rate);
        }
        void ResetStage() noexcept;

        JointPickSettings Settings() const noexcept { return settings; }

    private:
        JointPickHopState hopState;
        JointPickRefiner refiner;
        JointPickSettings settings;
        int32_t rate;
    };

    // Threshold and insertion by profile: 3 → 0.26 without insertion, 4 → 0.4 with, any other → 0.4 without.
    JointPickSettings SettingsForProfile (int profile) noexcept;

    // Profiles 0 and 1 go to corroborate::Create unchanged, any other profile as 1 at a rate other than exactly 44100
    // or 48000 Hz; the rest build a stream around corroborate::Create (1). text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
