#pragma once

#include "common/OfflineWait.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The input frames the engine's stream has heard since it began, so the stream can be heard again from its start
// (offline, once the host's timeline shows where it belongs), however long that was, up to a bound on the samples it
// holds. The frames are kept in chunks of one channel each, which a thread of the history's own makes ahead of the
// stream, so the audio thread never allocates; when that thread falls behind, the audio thread waits for it, which
// only an offline stream may do. A stream that outgrows the bound, or the memory, is no longer whole.
class StreamHistory
{
public:
    static constexpr int maxChannels = 8;
    using Inputs = std::array<const float*, maxChannels>;

    StreamHistory();
    ~StreamHistory();

    // Host's thread, no block running: chunks of chunkFrames frames, at most maxSamples samples over all channels.
    // The stream restarts; chunks made before are kept for it when their size stays.
    void Prepare (int chunkFrames, int64_t maxSamples);
    // Host's thread, no block running: frees every chunk; until the next Prepare no stream is whole.
    void Release();

    // Audio thread: the stream begins again with the next frame recorded.
    void Restart() noexcept;
    // Audio thread, offline: a missing input is kept as silence; samples that are not finite are kept as silence
    // too, as the converter takes them. A channel that joins was silent in the frames already kept.
    void Record (const Inputs& inputs, int numChannels, int numFrames) noexcept;

    int64_t FramesSinceRestart() const noexcept { return framesSinceRestart; }
    // Every frame since the restart is kept.
    bool IsWhole() const noexcept { return ! outgrown; }
    int NumChannels() const noexcept { return numChannels; }

    // A whole stream from its first frame, a chunk at a time: run (inputs, frames), where a channel that joined
    // later has no input (silence) in the chunks before it joined.
    template <typename Run>
    void ForEachRun (Run&& run) const
    {
        if (outgrown)
            return;
        size_t period = 0;
        for (int64_t at = 0; at < framesSinceRestart; at += chunkFrames, ++period)
        {
            Inputs inputs {};
            for (int ch = 0; ch < numChannels; ++ch)
                if (const int chunk = periods[period][(size_t) ch]; chunk >= 0)
                    inputs[(size_t) ch] = chunks[(size_t) chunk].get();
            run (inputs, (int) std::min<int64_t> (chunkFrames, framesSinceRestart - at));
        }
    }

private:
    class Grower;

    // Audio thread: the next chunk the grower made, waiting for it when it is behind; -1 when there is none to be had.
    int TakeChunk (int channels) noexcept;
    // Grower: makes chunks until `wanted` are there, or the bound or the memory stops it.
    void Grow (int wanted);

    using ChannelChunks = std::array<int, maxChannels>;   // a chunk's index per channel, -1 for none

    // Set by Prepare; the grower reads them under growMutex.
    int chunkFrames = 1;
    int maxChunks = 0;
    std::unique_ptr<std::unique_ptr<float[]>[]> chunks;
    std::vector<ChannelChunks> periods;   // per chunkFrames frames of the stream

    std::mutex growMutex;
    std::atomic<int> madeChunks { 0 };     // chunks [0, madeChunks) exist
    std::atomic<int> wantedChunks { 0 };   // how many the audio thread would like to exist
    std::atomic<uint32_t> requests { 0 };  // counts the times it asked for more, for the grower to wait on
    std::atomic<bool> growFailed { false };

    // The audio thread's.
    int usedChunks = 0;
    int64_t framesSinceRestart = 0;
    int numChannels = 1;
    bool outgrown = false;
    OfflineWait growing;

    std::unique_ptr<Grower> grower;
};
