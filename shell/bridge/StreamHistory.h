#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cstdint>

// The input frames the engine's stream has heard since it began, the newest ones kept up to a capacity, so the stream
// can be heard again from its start (offline, once the host's timeline shows where it belongs). The audio thread's:
// only Prepare allocates.
class StreamHistory
{
public:
    static constexpr int maxChannels = 8;
    using Inputs = std::array<const float*, maxChannels>;

    void Prepare (int capacityFrames);
    // The stream begins again with the next frame recorded.
    void Restart() noexcept;
    // A missing input is kept as silence; samples that are not finite are kept as silence too, as the converter
    // takes them.
    void Record (const Inputs& inputs, int numChannels, int numFrames) noexcept;

    int64_t FramesSinceRestart() const noexcept { return framesSinceRestart; }
    int StoredFrames() const noexcept { return (int) std::min<int64_t> (framesSinceRestart, frames.getNumSamples()); }
    int NumChannels() const noexcept { return numChannels; }

    // The newest `count` stored frames, oldest first, in at most two runs: run (inputs, frames).
    template <typename Run>
    void ForEachRun (int count, Run&& run) const
    {
        const int capacity = frames.getNumSamples();
        count = std::clamp (count, 0, StoredFrames());
        int start = writeIndex - count;
        if (start < 0)
            start += capacity;
        while (count > 0)
        {
            const int n = std::min (count, capacity - start);
            Inputs inputs {};
            for (int ch = 0; ch < numChannels; ++ch)
                inputs[(size_t) ch] = frames.getReadPointer (ch, start);
            run (inputs, n);
            count -= n;
            start = 0;
        }
    }

private:
    juce::AudioBuffer<float> frames;
    int writeIndex = 0;
    int64_t framesSinceRestart = 0;
    int numChannels = 1;
};
