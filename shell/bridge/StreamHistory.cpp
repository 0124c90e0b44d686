/*
 * Records a multichannel stream into equal chunks of frames that a background thread allocates.
 * Each period of chunkFrames frames has a row in periods giving every channel's chunk index, or -1
 * where none was taken. Record takes chunks through TakeChunk, which raises wantedChunks, wakes
 * the thread and waits for madeChunks to pass usedChunks. Prepare sets the sizes and starts the
 * thread; Restart begins a new recording in the chunks already made.
 */
#include "shell/bridge/StreamHistory.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

class StreamHistory::Grower final : public juce::Thread
{
public:
    explicit Grower (StreamHistory& owner) : juce::Thread ("stream history"), history (owner) {}

    ~Grower() override
    {
        signalThreadShouldExit();
        // Moving the counter after setting the exit flag ends the wait in run; without it the
        // thread would sleep on and stopThread (-1) would wait forever.
        history.requests.fetch_add (1);
        history.requests.notify_one();
        stopThread (-1);
    }

    void run() override
    {
        for (;;)
        {
            // Read before the exit flag: a stop that comes after it also moves what the wait is on.
            const auto seen = history.requests.load();
            if (threadShouldExit())
                return;
            history.Grow (history.wantedChunks.load());
            history.requests.wait (seen);
        }
    }

private:
    StreamHistory& history;
};

StreamHistory::StreamHistory() = default;

StreamHistory::~StreamHistory()
{
    // The thread uses the other members, so it is joined before they are destroyed.
    grower.reset();
}

void StreamHistory::Prepare (int frames, int64_t maxSamples)
{
    {
        const std::scoped_lock lock (growMutex);
        frames = std::max (frames, 1);
        const auto most = (int) std::clamp<int64_t> (maxSamples / frames, 1, std::numeric_limits<int>::max() / 2);
        // With unchanged sizes the chunks already made are kept and reused.
        if (frames != chunkFrames || most != maxChunks)
        {
            chunkFrames = frames;
            maxChunks = most;
            chunks = std::make_unique<std::unique_ptr<float[]>[]> ((size_t) maxChunks);
            ChannelChunks none;
            none.fill (-1);
            periods.assign ((size_t) maxChunks, none);
            madeChunks.store (0);
            framesSinceRestart = 0;
        }
        // Drops what an earlier recording asked for but did not get, so the thread doesn't go on
        // allocating for it.
        wantedChunks.store (madeChunks.load());
        growFailed.store (false);
    }
    Restart();
    if (grower == nullptr)
    {
        grower = std::make_unique<Grower> (*this);
        grower->startThread();
    }
}

void StreamHistory::Release()
{
    {
        const std::scoped_lock lock (growMutex);
        chunks.reset();
        std::vector<ChannelChunks>().swap (periods);
        // One frame, not 0, keeps the divisions in Restart and Record valid; with periods empty,
        // Record marks the history outgrown at once.
        chunkFrames = 1;
        maxChunks = 0;
        madeChunks.store (0);
        wantedChunks.store (0);
    }
    Restart();
}

void StreamHistory::Restart() noexcept
{
    // Rounds up to the rows touched, so only those are cleared: 2500 frames in chunks of 1000
    // clear 3 rows.
    const auto used = std::min<int64_t> ((framesSinceRestart + chunkFrames - 1) / chunkFrames,
                                         (int64_t) periods.size());
    for (int64_t period = 0; period < used; ++period)
        periods[(size_t) period].fill (-1);
    usedChunks = 0;
    framesSinceRestart = 0;
    numChannels = 1;
    outgrown = false;
}

void StreamHistory::Record (const Inputs& inputs, int channels, int numFrames) noexcept
{
    channels = std::clamp (channels, 1, maxChannels);
    // The channel count only grows until Restart; a channel that drops out is recorded as silence.
    const int recorded = std::max (numChannels, channels);

    for (int done = 0; done < numFrames;)
    {
        const auto period = (size_t) (framesSinceRestart / chunkFrames);
        const int offset = (int) (framesSinceRestart % chunkFrames);
        const int n = std::min (numFrames - done, chunkFrames - offset);
        outgrown = outgrown || period >= periods.size();

        for (int ch = 0; ch < recorded && ! outgrown; ++ch)
        {
            int& chunk = periods[period][(size_t) ch];
            if (chunk < 0)
            {
                chunk = TakeChunk (recorded);
                if (chunk < 0)
                {
                    outgrown = true;
                    break;
                }
                // A channel that joins in the middle of a period gets silence before its first
                // frame, since a reused chunk still holds old samples.
                std::fill_n (chunks[(size_t) chunk].get(), offset, 0.0f);
            }

            float* destination = chunks[(size_t) chunk].get() + offset;
            const float* source = ch < channels ? inputs[(size_t) ch] : nullptr;
            for (int k = 0; k < n; ++k)
                destination[k] = source != nullptr && std::isfinite (source[done + k]) ? source[done + k] : 0.0f;
        }

        // The position advances even once outgrown, though nothing more is stored until Restart.
        framesSinceRestart += n;
        done += n;
    }

    numChannels = recorded;
}

int StreamHistory::TakeChunk (int channels) noexcept
{
    if (usedChunks >= maxChunks || growFailed.load (std::memory_order_acquire))
        return -1;

    // A chunk period ahead of the stream, so the grower is seldom waited for.
    const int wanted = std::min (maxChunks, usedChunks + 1 + channels);
    if (wanted > wantedChunks.load (std::memory_order_relaxed))
    {
        wantedChunks.store (wanted);
        requests.fetch_add (1);
        requests.notify_one();
    }

    const auto made = [this] {
        return madeChunks.load (std::memory_order_acquire) > usedChunks || growFailed.load (std::memory_order_acquire);
    };
    // The wait also ends when growth fails, so the count is checked again before the index is
    // handed out.
    if (! growing.Wait (made) || madeChunks.load (std::memory_order_acquire) <= usedChunks)
        return -1;
    return usedChunks++;
}

void StreamHistory::Grow (int wanted)
{
    // Keeps Prepare and Release from replacing the chunk table while it is being filled.
    const std::scoped_lock lock (growMutex);
    for (int made = madeChunks.load(); made < std::min (wanted, maxChunks); ++made)
    {
        auto* chunk = new (std::nothrow) float[(size_t) chunkFrames];
        if (chunk == nullptr)
        {
            growFailed.store (true, std::memory_order_release);
            return;
        }
        chunks[(size_t) made].reset (chunk);
        // Published only after the pointer is stored; the acquire load in TakeChunk then
        // guarantees that the recording thread sees the chunk.
        madeChunks.store (made + 1, std::memory_order_release);
    }
}
