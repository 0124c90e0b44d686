#pragma once

#include <cstdint>

// How the rack's light follows the host's transport: it swells towards each beat and harder on the bar's first.
struct BeatLight
{
    bool playing = false;
    // 1 on a beat, falling to 0 half a beat away; 0 while the transport stands.
    float pulse = 0.0f;
    // The beat of the bar the play head is nearest, 3 while the transport stands.
    int32_t beat = 3;
};

// From the transport the engine published, through the record a module API's block counter address points into.
BeatLight ReadBeatLight (const int32_t* blockCounter);
