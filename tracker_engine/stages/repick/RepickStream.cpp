/*
 * Wraps an identity-stage engine so that each of its frames is searched for fresh attacks and then
 * has its keys refined in place. Analysis and refiner both carry state from frame to frame and are
 * reset together.
 */
#include "tracker_engine/stages/repick/RepickStream.h"

#include "tracker_engine/stages/StageRate.h"
#include "tracker_engine/stages/identity/IdentityStream.h"

namespace repick
{
    Stream::Stream (const RepickSettings& stageSettings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), analysis (rate), refiner (rate), settings (stageSettings)
    {
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        // The search must come first: candidates carry the inner keys, which Refine matches and
        // then overwrites in this same frame.
        const auto candidates = analysis.FindCandidates (frame);
        refiner.Refine (frame, candidates, frame, settings);
    }

    void Stream::ResetStage() noexcept
    {
        analysis.Reset();
        refiner.Reset();
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        if (profile == 0)
            return identity::Create (0, text, rate);
        auto inner = identity::Create (3, text, rate);
        if (profile == 1 || ! stages::IsExactStageRate (rate))
            return inner;
        // The growth test needs a growth of at least 2.5; both tests accept only notes marked
        // unique.
        const RepickSettings settings = profile == 3 ? RepickSettings { 1.0f, 1.25f, 0.45f, true, 0 }
                                                     : RepickSettings { 2.5f, 0.0f, 0.0f, true, 1 };
        return std::make_unique<Stream> (settings, static_cast<int32_t> (rate), std::move (inner));
    }
}
