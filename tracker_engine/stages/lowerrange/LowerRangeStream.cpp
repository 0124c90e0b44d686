/*
 * Ties the lower range stage to an engine inside it: samples go to the state, and RefineFrame
 * turns the state's analysis into a changed frame, through either the slots or the joint pick
 * refiner. Create decides whether this stage is built at all.
 */
#include "tracker_engine/stages/lowerrange/LowerRangeStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/corroborate/CorroborateStream.h"
#include "tracker_engine/stages/jointpick/JointPickStream.h"

namespace lowerrange
{
    Stream::Stream (LowerRangeSettings stageSettings, int32_t sampleRate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), settings (stageSettings), rate (sampleRate), state (sampleRate)
    {
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        // Needed in both modes, as the joint pick refinement works on its joint part.
        const LowerRangeAnalysis analysis = state.Analyse (frame);
        if (settings.jointPickOnly)
            frame = jointpick::RefineJointPickFrame (refiner, analysis.joint, { 0.19f, 0 }, rate);
        else
            frame = RefineLowerRangeFrame (slots, analysis, settings.evidence);
    }

    void Stream::ResetStage() noexcept
    {
        state.Reset();
        // The slots remember note keys from before the reset, so they have to go along with the
        // analysis.
        slots.Clear();
        refiner.Clear();
    }

    LowerRangeSettings SettingsForProfile (int profile) noexcept
    {
        switch (profile)
        {
            case 4: return { false, { 1, 2.0f } };
            case 5: return { false, { 2, 2.0f } };
            case 6: return { true, {} };
            default: return { false, { 0, 2.0f } };
        }
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::lowerrange;
        if (const auto handedOn = stages::HandedOnProfile (rule, profile, rate))
            return jointpick::Create (*handedOn, text, rate);
        // Cut to a whole number once, so the inner engine and this stage get the same rate.
        const auto integerRate = static_cast<int32_t> (rate);
        auto inner = corroborate::Create (rule.innerProfile, text, static_cast<double> (integerRate));
        return std::make_unique<Stream> (SettingsForProfile (profile), integerRate, std::move (inner));
    }
}
