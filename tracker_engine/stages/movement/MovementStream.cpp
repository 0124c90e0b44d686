/*
 * Runs three stages over one input: every sample goes to the chord state, the gate and the
 * tracker, and every frame passes through them in that order. Create picks the chain by profile,
 * and only profile 2 adds this stream.
 */
#include "tracker_engine/stages/movement/MovementStream.h"

#include "tracker_engine/stages/StageRate.h"
#include "tracker_engine/stages/chord/ChordStream.h"

#include <stdexcept>

namespace movement
{
    Stream::Stream (int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), chordState (rate), gate (rate), tracker (rate)
    {
    }

    void Stream::AnalyseSample (float x) noexcept
    {
        chordState.PushSample (x);
        gate.PushSample (x);
        tracker.PushSample (x);
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        // The frame is refined in place, so this copy is what the gate falls back to and what the
        // tracker takes its bass and upper note from.
        const TrackerFrame inner = frame;
        chordState.Refine (frame);
        gate.Apply (inner, frame);
        // After the gate, so that the tracker's own re-pitches are never undone.
        tracker.Refine (inner, frame);
    }

    void Stream::ResetStage() noexcept
    {
        chordState.Reset();
        gate.Reset();
        tracker.Reset();
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        if (profile == 1)
            return chord::Create (1, text, rate);
        auto inner = chord::Create (0, text, rate);
        if (profile == 0)
            return inner;
        if (profile != 2)
            throw std::invalid_argument ("Unknown bass movement profile.");
        return std::make_unique<Stream> (stages::StageRate (rate), std::move (inner));
    }
}
