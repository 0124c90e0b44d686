/*
 * Joins the analysis and the refiner into a stream stage around an inner engine, and maps profile
 * numbers to settings and engine chains. For each frame the state fills the hop record, which the
 * refiner then uses to rewrite the frame in place.
 */
#include "tracker_engine/stages/oddpartial/OddPartialStream.h"

#include "tracker_engine/stages/StageRate.h"
#include "tracker_engine/stages/attack/AttackStream.h"

namespace oddpartial
{
    Stream::Stream (const OddPartialSettings& stageSettings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), state (rate), refiner (rate), settings (stageSettings)
    {
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        state.AnalyseHop (hop, frame);
        // Refine writes to frame while still reading the inner notes, so it needs a separate copy.
        const TrackerFrame inner = frame;
        refiner.Refine (frame, inner, hop, settings);
    }

    void Stream::ResetStage() noexcept
    {
        state.Reset();
        refiner.Reset();
    }

    OddPartialSettings SettingsForProfile (int profile) noexcept
    {
        struct Row
        {
            int32_t mode;
            float splitLevel;
            bool usePreviousBlock;
            float mergeScore;
        };
        // Row 0 belongs to profile 5. Profile 10 takes row 5, whose zero split level and merge
        // score make Refine return before PassKeys; unlisted profiles keep the defaults.
        static constexpr Row kRows[] = { { 1, 0.0f, true, 2.8f }, { 2, 2.5f, true, 2.8f }, { 3, 2.5f, true, 2.8f },
                                         { 4, 2.5f, true, 2.8f }, { 1, 2.5f, false, 2.8f }, { 5, 0.0f, true, 0.0f },
                                         { 1, 2.5f, true, 0.0f } };
        OddPartialSettings settings;
        if (profile == 2)
            settings.mode = 6;
        if (profile == 3)
            settings.mode = 0;
        if (profile >= 5 && profile <= 11)
        {
            const Row& row = kRows[profile - 5];
            settings.mode = row.mode;
            settings.splitLevel = row.splitLevel;
            settings.usePreviousBlock = row.usePreviousBlock;
            settings.mergeScore = row.mergeScore;
        }
        return settings;
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        if (profile == 3)
            return attack::Create (4, text, rate);
        if (profile == 2)
            return attack::Create (3, text, rate);
        if (profile == 0)
            return attack::Create (0, text, rate);
        // Tested after profiles 3, 2 and 0, which accept other rates. Profile 1 also falls back
        // here, since its chain is built below.
        if (! stages::IsExactStageRate (rate))
            return attack::Create (4, text, rate);
        auto inner = attack::Create (1, text, rate);
        if (profile == 1)
            return inner;
        return std::make_unique<Stream> (SettingsForProfile (profile), static_cast<int32_t> (rate), std::move (inner));
    }
}
