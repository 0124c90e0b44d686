#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/chord/ChordState.h"
#include "tracker_engine/stages/movement/MovementGate.h"
#include "tracker_engine/stages/movement/MovementTracker.h"

#include <memory>
#include <string>

namespace movement
{
    // The chord refinement, the gate that lets its re-pitches stand or undoes them, and the movement tracker, in that
    // order, over the frames of an inner engine.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate 44100 or 48000.
        Stream (int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept;
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        const MovementTracker& Tracker() const noexcept { return tracker; }

    private:
        chord::ChordState chordState;
        MovementGate gate;
        MovementTracker tracker;
    };

    // Profile 1 gives what chord profile 1 gives; profile 0 the innermost stream of chord profile 0, profile 2 wraps
    // that in a Stream. Apart from profile 1 the inner engine is built first, so its rate error comes before
    // std::invalid_argument "Unknown bass movement profile." for a profile outside 0..2. Throws std::runtime_error
    // "Could not allocate harmonic analysis." when an analysis cannot be set up.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
