/*
 * Wraps the sustain engine in a stage that settles the keys of re-attacked notes. Samples feed the
 * analysis state as they arrive; at each hop the state turns the inner frame into a record, from
 * which the refiner writes the outgoing frame. Create decides whether the stage is built at all.
 */
#include "tracker_engine/stages/attack/AttackStream.h"

#include "tracker_engine/stages/StageRate.h"
#include "tracker_engine/stages/sustain/SustainStream.h"

namespace attack
{
    Stream::Stream (const AttackSettings& stageSettings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), state (rate), refiner (rate), settings (stageSettings)
    {
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        const auto record = state.AnalyseHop (frame);
        // Refine overwrites its output before it reads the inner notes, so the two must not be the
        // same object.
        const TrackerFrame inner = frame;
        refiner.Refine (frame, inner, record, settings);
    }

    void Stream::ResetStage() noexcept
    {
        state.Reset();
        refiner.Reset();
    }

    AttackSettings SettingsForProfile (int profile) noexcept
    {
        AttackSettings settings;
        switch (profile)
        {
            case 5: settings.mode = 1; break;
            case 6: settings.mode = 3; break;
            case 7: settings.mode = 4; break;
            case 8: settings.mode = 5; break;
            case 9: settings.altConfirm = false; break;
            case 10: settings.adaptiveDominance = false; break;
            default: break;
        }
        return settings;
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        if (profile == 3 || profile == 2 || profile == 0)
            return sustain::Create (profile, text, rate);
        // Tested after the handed-on profiles, which accept any rate, and before the wrapping,
        // whose integer rate is then exact.
        if (! stages::IsExactStageRate (rate))
            return sustain::Create (3, text, rate);
        auto inner = sustain::Create (1, text, rate);
        if (profile == 1)
            return inner;
        return std::make_unique<Stream> (SettingsForProfile (profile), static_cast<int32_t> (rate), std::move (inner));
    }
}
