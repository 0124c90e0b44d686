/*
 * Selects the engine chain for a profile and, for profile 3, places the tracker behind the inner
 * engine, where RefineFrame passes it each frame to correct.
 */
#include "tracker_engine/stages/neighbors/NeighborsStream.h"

#include "tracker_engine/stages/StageRate.h"
#include "tracker_engine/stages/movement/MovementStream.h"

#include <stdexcept>

namespace neighbors
{
    Stream::Stream (int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), tracker (rate)
    {
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        // Refine takes the unchanged inner frame beside the one it edits in place, so the original
        // values need a copy those edits cannot reach.
        const TrackerFrame inner = frame;
        tracker.Refine (inner, frame);
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        if (profile < 0 || profile > 3)
            throw std::invalid_argument ("Unknown chord movement profile");
        if (profile < 3)
            return movement::Create (profile, text, rate);
        auto inner = movement::Create (2, text, rate);
        return std::make_unique<Stream> (stages::StageRate (rate), std::move (inner));
    }
}
