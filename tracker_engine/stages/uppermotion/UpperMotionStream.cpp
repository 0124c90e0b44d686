/*
 * Puts the octave confirmation behind an inner tracker and selects its settings by profile.
 * Samples feed the analyser; then, for each frame, RefineFrame has the analyser gather candidates
 * and ConfirmUpperNotes turn them into the refined frame. Analyser and confirmation state both
 * carry memory between hops.
 */
#include "tracker_engine/stages/uppermotion/UpperMotionStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/stringorder/StringOrderStream.h"

namespace uppermotion
{
    Stream::Stream (int32_t profile, int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), motionAnalyser (rate), confirmState (rate), settings (SettingsForProfile (profile))
    {
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        // AnalyseHop returns a set with its own copy of the frame, so overwriting frame with the
        // result is sound.
        frame = ConfirmUpperNotes (confirmState, motionAnalyser.AnalyseHop (frame), settings);
    }

    void Stream::ResetStage() noexcept
    {
        // Both are cleared together, so no note record outlives the partial history it was based
        // on.
        motionAnalyser.Reset();
        confirmState.Reset();
    }

    UpperConfirmSettings SettingsForProfile (int profile) noexcept
    {
        // These values are the base that the cases below alter: profile 7, for example, changes
        // only the evidence index and keeps level 1.3 and two hops.
        UpperConfirmSettings settings;
        settings.evidenceIndex = 2;
        settings.confirmLevel = 1.3f;
        settings.longWeight = 0.55f;
        settings.unsharedWeight = 0.35f;
        settings.confirmHops = 2;
        settings.upperModes = UpperConfirmSettings::addAbsent | UpperConfirmSettings::rekeyPresent;
        settings.checks = 0;
        switch (profile)
        {
            case 4:
                settings.confirmLevel = 0.8667f;
                settings.longWeight = 0.2f;
                settings.unsharedWeight = 0.8f;
                settings.checks = UpperConfirmSettings::evenOdd | UpperConfirmSettings::twoStep;
                break;
            case 5: settings.evidenceIndex = 0; break;
            case 6: settings.evidenceIndex = 1; break;
            case 7: settings.evidenceIndex = 3; break;
            case 8: settings.upperModes = UpperConfirmSettings::addAbsent; break;
            case 9: settings.upperModes = UpperConfirmSettings::rekeyPresent; break;
            case 10: settings.evidenceIndex = 4; break;
            case 11: settings.evidenceIndex = 5; break;
            default: break;
        }
        return settings;
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::uppermotion;
        if (const auto handedOn = stages::HandedOnProfile (rule, profile, rate))
            return stringorder::Create (*handedOn, text, rate);
        // Only exactly 44100 or 48000 Hz gets this far, so the cast loses nothing and both stages
        // run at the same rate.
        const auto integerRate = static_cast<int32_t> (rate);
        auto inner = stringorder::Create (rule.innerProfile, text, static_cast<double> (integerRate));
        return std::make_unique<Stream> (profile, integerRate, std::move (inner));
    }
}
