/*
 * Turns the published transport into a light state, or the default one when stopped.
 */
#include "ui/rack/BeatLight.h"

#include "rack_api/EngineTimingRecord.h"

#include <cmath>

BeatLight ReadBeatLight (const int32_t* blockCounter)
{
    const auto transport = ReadPublishedTransport (blockCounter);
    if (! transport.playing)
        return {};
    const double p = transport.beat;
    BeatLight light;
    light.playing = true;
    // Beat 5.7 rounds to 6, giving beat 2 and a pulse of 0.7 to the eighth, about 0.06.
    light.beat = static_cast<int32_t> (static_cast<int64_t> (std::floor (p + 0.5)) % 4);
    light.pulse = static_cast<float> (std::pow (1.0 - std::abs (p - std::round (p)), 8.0));
    return light;
}
