/*
 * Maps a profile number to fixed confirmation thresholds, evidence choice and checks.
 */
#include "tracker_engine/stages/phasetrack/PhaseTrackSettings.h"

namespace phasetrack
{
    void FillPhaseTrackSettings (uppermotion::UpperConfirmSettings& settings, int32_t profile) noexcept
    {
        using Settings = uppermotion::UpperConfirmSettings;
        // Profiles other than 5, 6 and 7 share index 5.
        settings.evidenceIndex = profile == 5 ? 0 : profile == 6 ? 1 : profile == 7 ? 3 : 5;
        settings.confirmLevel = 0.80341f;
        settings.longWeight = 0.25f;
        settings.unsharedWeight = 0.35f;
        settings.confirmHops = 2;
        settings.upperModes = Settings::addAbsent | Settings::rekeyPresent;
        // Profile 4 is the one that runs without the lower-age check.
        settings.checks = profile == 4 ? 0u : static_cast<uint32_t> (Settings::lowerAge);
    }
}
