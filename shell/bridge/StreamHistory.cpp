#include "shell/bridge/StreamHistory.h"

#include <cmath>

void StreamHistory::Prepare (int capacityFrames)
{
    frames.setSize (maxChannels, std::max (capacityFrames, 1));
    Restart();
}

void StreamHistory::Restart() noexcept
{
    writeIndex = 0;
    framesSinceRestart = 0;
    numChannels = 1;
}

void StreamHistory::Record (const Inputs& inputs, int channels, int numFrames) noexcept
{
    const int capacity = frames.getNumSamples();
    channels = std::clamp (channels, 1, maxChannels);
    // A channel that joins starts from silence in the frames already kept.
    for (int ch = numChannels; ch < channels; ++ch)
        frames.clear (ch, 0, capacity);
    numChannels = std::max (numChannels, channels);

    // Only the newest frames of a block longer than the whole history can be kept.
    const int skipped = std::max (0, numFrames - capacity);
    int at = writeIndex;
    for (int i = skipped; i < numFrames;)
    {
        const int n = std::min (numFrames - i, capacity - at);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* destination = frames.getWritePointer (ch, at);
            const float* source = ch < channels ? inputs[(size_t) ch] : nullptr;
            for (int k = 0; k < n; ++k)
                destination[k] = source != nullptr && std::isfinite (source[i + k]) ? source[i + k] : 0.0f;
        }
        i += n;
        at = at + n == capacity ? 0 : at + n;
    }
    writeIndex = at;
    framesSinceRestart += numFrames;
}
