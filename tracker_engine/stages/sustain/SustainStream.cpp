/*
 * Puts the sustain check behind a repick engine: the analysers measure each frame, the refiner
 * then re-keys it in place, and Create decides whether a profile and rate get this wrapper at all.
 */
#include "tracker_engine/stages/sustain/SustainStream.h"

#include "tracker_engine/stages/StageRate.h"
#include "tracker_engine/stages/repick/RepickStream.h"

namespace sustain
{
    // Members initialise in declaration order, settings last, so the analysers must take their
    // flags from the parameter.
    Stream::Stream (const SustainSettings& stageSettings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)),
          analysers (rate, stageSettings.useContextFree, ! stageSettings.useContextFree),
          refiner (rate),
          settings (stageSettings)
    {
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        // Must come before the refinement, which overwrites the same frame that the analysers need
        // as the inner stage left it.
        const auto hop = analysers.AnalyseHop (frame);
        RefineSustainFrame (refiner, settings, frame, hop, frame);
    }

    void Stream::ResetStage() noexcept
    {
        analysers.Reset();
        refiner.Reset();
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        if (profile == 0 || profile == 2)
            return repick::Create (profile, text, rate);
        auto inner = repick::Create (1, text, rate);
        if (profile == 1 || ! stages::IsExactStageRate (rate))
            return inner;
        SustainSettings settings;
        settings.useContextFree = profile == 4;
        return std::make_unique<Stream> (settings, static_cast<int32_t> (rate), std::move (inner));
    }
}
