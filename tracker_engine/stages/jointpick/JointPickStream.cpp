/*
 * Builds the stage around a corroborate engine and ties its two pieces of state together: the hop
 * state produces the analysis and the refiner turns it into the output frame.
 */
#include "tracker_engine/stages/jointpick/JointPickStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/corroborate/CorroborateStream.h"

namespace jointpick
{
    Stream::Stream (JointPickSettings stageSettings, int32_t sampleRate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), hopState (sampleRate), settings (stageSettings), rate (sampleRate)
    {
    }

    // Both are cleared together, since the refiner's holds and picked notes refer to inner keys
    // from before the reset.
    void Stream::ResetStage() noexcept
    {
        hopState.Reset();
        refiner.Clear();
    }

    JointPickSettings SettingsForProfile (int profile) noexcept
    {
        if (profile == 3)
            return { 0.26f, 0 };
        if (profile == 4)
            return { 0.4f, 1 };
        return { 0.4f, 0 };
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::jointpick;
        if (const auto handedOn = stages::HandedOnProfile (rule, profile, rate))
            return corroborate::Create (*handedOn, text, rate);
        // The whole-number rate is used for both the inner engine and the stage, so they measure
        // time alike.
        const auto integerRate = static_cast<int32_t> (rate);
        auto inner = corroborate::Create (rule.innerProfile, text, static_cast<double> (integerRate));
        return std::make_unique<Stream> (SettingsForProfile (profile), integerRate, std::move (inner));
    }
}
