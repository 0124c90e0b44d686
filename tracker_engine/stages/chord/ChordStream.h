#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/chord/ChordState.h"

#include <memory>
#include <string>

namespace chord
{
    // The chord refinement around an inner engine: re-pitches the top note of a chord that steps a semitone while
    // the inner engine still reports the old pitch.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate 44100 or 48000.
        Stream (int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept { state.PushSample (x); }
        void RefineFrame (TrackerFrame& frame) noexcept { state.Refine (frame); }
        void ResetStage() noexcept { state.Reset(); }

    private:
        ChordState state;
    };

    // Profile 0 gives the innermost stream of profile 1 itself, profile 1 wraps it in a Stream. The innermost stream
    // is built first, so its rate error comes before std::invalid_argument "Unknown chord profile." for any other
    // profile. Throws std::runtime_error "Could not allocate harmonic analysis." when the analysis cannot be set up.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
