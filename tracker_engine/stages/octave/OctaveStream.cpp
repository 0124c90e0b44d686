/*
 * Plugs the octave refiner into the stage chain: the inner neighbors engine makes a frame, and the
 * refiner rewrites its keys. Create picks the decision settings by profile, and whether the
 * history is kept.
 */
#include "tracker_engine/stages/octave/OctaveStream.h"

#include "tracker_engine/stages/StageRate.h"
#include "tracker_engine/stages/neighbors/NeighborsStream.h"

#include <utility>

namespace octave
{
    Stream::Stream (std::unique_ptr<live::TrackerEngine> inner, int32_t rate, bool keepHistory,
                    OctaveDecisionSettings decision)
        : StageStream (std::move (inner)), refiner (rate, keepHistory, decision)
    {
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        // The copy is needed because the identity map still looks up inner keys after it has begun
        // writing outgoing ones; with one shared frame it would meet keys already replaced.
        const TrackerFrame inner = frame;
        refiner.Refine (inner, frame);
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        auto inner = neighbors::Create (3, text, rate);
        if (profile == 0 || ! stages::IsExactStageRate (rate))
            return inner;
        const int32_t integerRate = stages::StageRate (rate);
        if (profile == 1)
            return std::make_unique<Stream> (std::move (inner), integerRate, false, kScoreDecision);
        if (profile == 2)
            return std::make_unique<Stream> (std::move (inner), integerRate, true, kGuardedDecision);
        return std::make_unique<Stream> (std::move (inner), integerRate, true, kHistoryDecision);
    }
}
