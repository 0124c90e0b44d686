/*
 * Builds the chord stage: Create takes its inner engine from trial::Create and returns it bare or
 * hands its ownership to a Stream, whose ChordState is set up for the integer rate that StageRate
 * gives.
 */
#include "tracker_engine/stages/chord/ChordStream.h"

#include "tracker_engine/stages/StageRate.h"
#include "tracker_engine/stages/trial/LegatoStream.h"

#include <stdexcept>

namespace chord
{
    Stream::Stream (int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)), state (rate)
    {
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        auto inner = trial::Create (1, text, rate);
        if (profile == 0)
            return inner;
        if (profile != 1)
            throw std::invalid_argument ("Unknown chord profile.");
        return std::make_unique<Stream> (stages::StageRate (rate), std::move (inner));
    }
}
