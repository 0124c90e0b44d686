/*
 * Joins the evidence and the key logic into one stage and builds it for a profile. Samples reach
 * the state before the frame of their hop, and RefineFrame then passes the hop's evidence straight
 * to the key state.
 */
#include "tracker_engine/stages/stringtime/StringTimeStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/oddpartial/OddPartialStream.h"

namespace stringtime
{
    Stream::Stream (const StringTimeSettings& stageSettings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), state (rate), keys (rate), settings (stageSettings)
    {
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        StringTimeHop hop;
        state.AnalyseHop (hop, frame);
        // The inner frame is overwritten only now, after the analysis has read it.
        frame = keys.Refine (hop, settings);
    }

    void Stream::ResetStage() noexcept
    {
        // Both are reset together, as the slots' onsets refer to the history that the state drops.
        state.Reset();
        keys.Reset();
    }

    // Masks 3 and 4 also settle which floor applies. Under mask 3 a pending note has a refinement
    // hint, so unhintedMargin is never added; under mask 4 it is added at each check. The tail
    // floor of -2 equals the lower clamp of tailGain, which switches that test off.
    StringTimeSettings SettingsForProfile (int profile) noexcept
    {
        StringTimeSettings settings;
        switch (profile)
        {
            case 6: settings.mode = 1; break;
            case 7: settings.mode = 2; break;
            case 8: settings.hintMask = 3; break;
            case 9: settings.hintMask = 4; break;
            case 10: settings.confirmHops = 1; break;
            case 11: settings.tailFloor = -2.0f; break;
            case 12: settings = { 1, 0.22f, 0.055f, 0.16f, 2, 3, 256, 0.04f }; break;
            default: break;
        }
        return settings;
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::stringtime;
        if (const auto handedOn = stages::HandedOnProfile (rule, profile, rate))
            return oddpartial::Create (*handedOn, text, rate);
        // The whole-number rate sizes this stage and goes to the inner engine as well, so both run
        // on the same clock.
        const auto integerRate = static_cast<int32_t> (rate);
        auto inner = oddpartial::Create (rule.innerProfile, text, static_cast<double> (integerRate));
        return std::make_unique<Stream> (SettingsForProfile (profile), integerRate, std::move (inner));
    }
}
