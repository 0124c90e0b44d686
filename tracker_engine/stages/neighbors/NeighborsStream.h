#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/neighbors/NeighborTracker.h"

#include <memory>
#include <string>

namespace neighbors
{
    // The neighbour-tone refinement over the frames of an inner engine.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate 44100 or 48000.
        Stream (int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept { tracker.PushSample (x); }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept { tracker.Reset(); }

    private:
        NeighborTracker tracker;
    };

    // Profiles 0 to 2 give what the bass movement profiles 0 to 2 give; profile 3, the tracker library's engine kind
    // 0, wraps bass movement profile 2 in a Stream. Any other profile throws std::invalid_argument "Unknown chord
    // movement profile" before anything is built.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
