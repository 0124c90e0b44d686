#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/octave/OctaveRestrikeRefiner.h"

#include <cstdint>
#include <memory>
#include <string>

namespace octave
{
    // The octave stage: gives a held low note a fresh key when it is plucked again while a note 3 to 14 semitones
    // above it rings on, which the inner stages would report as one long note.
    class Stream : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000. Throws what the octave evidence throws; inner is released then.
        Stream (std::unique_ptr<live::TrackerEngine> inner, int32_t rate, bool keepHistory,
                OctaveDecisionSettings decision);

        void AnalyseSample (float x) noexcept { refiner.PushSample (x); }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept { refiner.Reset(); }

        const OctaveRestrikeRefiner& Refiner() const noexcept { return refiner; }

    private:
        OctaveRestrikeRefiner refiner;
    };

    // Wraps the neighbors engine of profile 3, built first with text: profile 1 decides on the score alone without
    // the history, 2 with the guarded decision, every other but 0 with the history decision. Profile 0, and every
    // profile at a rate other than exactly 44100 or 48000 Hz, hands back the neighbors engine itself.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
