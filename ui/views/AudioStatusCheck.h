#pragma once

#include <cstdint>
#include <string>

// What the rack reads each frame to tell whether the audio set-up can work.
struct AudioStatus
{
    bool standalone = false;
    // 0 when the standalone's engine is not prepared.
    int32_t rate = 0;
    int32_t block = 128;
    int32_t hostBlock = 0;
    int32_t bufferedSamples = 0;
    // How far the engine's block counter moved over the last 100 frames.
    int32_t spread = 0;
    // The standalone's audio device's own: what keeps it from playing as set up, said before anything else.
    std::string deviceProblem;
};

// The status text for a set-up that cannot work; empty when it can.
std::string AudioStatusCheck (const AudioStatus& status);

// The engine's block counter sampled once a frame, for the spread over the newest 100 samples.
class BlockCounterRing
{
public:
    // Stores the sample and answers the spread.
    int32_t Add (int32_t counter);

private:
    int32_t entries[120] {};
    int32_t index = 0;
};
