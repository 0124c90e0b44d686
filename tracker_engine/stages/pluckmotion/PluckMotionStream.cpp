/*
 * Wraps an inner engine as a stage: each frame it produces goes through the hop analysis and then
 * the key decision, which share the stage's hop record. Create picks the settings for a profile,
 * or passes the request to the string timing stage when the profile is handed on.
 */
#include "tracker_engine/stages/pluckmotion/PluckMotionStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/oddpartial/OddPartialStream.h"
#include "tracker_engine/stages/stringtime/StringTimeStream.h"

namespace pluckmotion
{
    // Only the kind that the key decision reads is analysed: kind 2 gives the mask 4.
    Stream::Stream (const PluckMotionSettings& stageSettings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)),
          state (rate, stageSettings.triggerMask, 1u << (stageSettings.kind & 3), stageSettings.inheritLimit < 1.0f),
          keys (rate),
          settings (stageSettings)
    {
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        // Has to come first, as it fills the hop that Refine reads.
        state.AnalyseHop (hop, frame);
        frame = keys.Refine (hop, settings);
    }

    void Stream::ResetStage() noexcept
    {
        state.Reset();
        keys.Reset();
    }

    PluckMotionSettings SettingsForProfile (int profile) noexcept
    {
        switch (profile)
        {
            case 6: return { 1, 0.34f, 0.1f, 0.14f, 1, 2.0f };
            case 7: return { 2, 0.34f, 0.1f, 0.14f, 1, 2.0f };
            case 8: return { 3, 0.34f, 0.1f, 0.14f, 1, 2.0f };
            case 9: return { 0, -2.0f, -2.0f, 0.0f, 1, 2.0f };
            case 10: return { 0, 0.34f, 0.1f, 0.03f, 1, 2.0f };
            // With no trigger flags no fresh key is issued; this profile only lets new notes keep
            // an old key, when advantageNewest is below -0.55.
            case 11: return { 1, 2.0f, 2.0f, 2.0f, 0, 0.55f };
            case 12: return { 2, 0.46f, 0.16f, 0.14f, 1, 2.0f };
            case 13: return { 3, 0.6f, 0.22f, 0.03f, 1, 2.0f };
            default: return {};
        }
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::pluckmotion;
        if (const auto handedOn = stages::HandedOnProfile (rule, profile, rate))
            return stringtime::Create (*handedOn, text, rate);
        // The fraction is dropped before both engines are built, so they run at one rate. Anything
        // but 44100 or 48000 then makes the motion analysis throw.
        const auto integerRate = static_cast<int32_t> (rate);
        auto inner = oddpartial::Create (rule.innerProfile, text, static_cast<double> (integerRate));
        return std::make_unique<Stream> (SettingsForProfile (profile), integerRate, std::move (inner));
    }
}
