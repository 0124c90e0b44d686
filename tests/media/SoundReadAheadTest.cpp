#include "modules/media/SoundReadAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace
{
    // Frame f of the left channel is Value (f), of the right -Value (f).
    int16_t Value (int64_t frame) { return (int16_t) (frame % 20011 - 10005); }

    // A sound of that many frames, decoded in chunks; beyond gateFrame each chunk waits until the gate opens.
    class RampDecoder final : public SoundReadAhead::Decoder
    {
    public:
        RampDecoder (int64_t soundFrames, int64_t chunkFrames, int64_t gateFrame = INT64_MAX)
            : frames (soundFrames), chunk (chunkFrames), gate (gateFrame)
        {
        }

        bool Decode (SoundReadAhead::Channels& out) override
        {
            if (next >= frames)
                return false;
            if (next >= gate)
            {
                std::unique_lock lock (mutex);
                opened.wait_for (lock, std::chrono::seconds (20), [this] { return open; });
            }
            for (int64_t f = next; f < std::min (frames, next + chunk); ++f)
            {
                out[0].push_back (Value (f));
                out[1].push_back ((int16_t) -Value (f));
            }
            next = std::min (frames, next + chunk);
            return true;
        }

        bool Rewind() override
        {
            next = 0;
            return true;
        }

        void Open()
        {
            const std::scoped_lock lock (mutex);
            open = true;
            opened.notify_all();
        }

    private:
        const int64_t frames, chunk, gate;
        int64_t next = 0;
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };

    // Reads count frames from start in both channels; the frames that differ from the sound's (silence past its end).
    int64_t Mismatches (SoundReadAhead& sound, int64_t start, int count, int64_t soundFrames)
    {
        std::vector<float> left ((size_t) count), right ((size_t) count);
        float* channels[2] = { left.data(), right.data() };
        sound.Read (channels, 2, start, count);
        int64_t wrong = 0;
        for (int i = 0; i < count; ++i)
        {
            const int64_t f = start + i;
            const float expected = f < soundFrames ? Value (f) / 32768.0f : 0.0f;
            wrong += left[(size_t) i] != expected || right[(size_t) i] != -expected;
        }
        return wrong;
    }
}

// Reads that may wait get every frame as the decoder gave it, wherever they start: the kept first frames, the ring
// beyond them as it wraps, the start again (a restart), a place beyond the kept frames (a start within a beat of a slow
// tempo), and silence past the end.
TEST (SoundReadAhead, ReadsThatMayWaitGetEveryFrameWhereverTheyStart)
{
    constexpr int64_t frames = 100000;
    SoundReadAhead sound (std::make_unique<RampDecoder> (frames, 777), 2, frames, 10000, 8000);
    ASSERT_TRUE (sound.Streams());
    EXPECT_EQ (sound.Frames(), frames);
    int64_t wrong = 0;
    for (int64_t at = 0; at < 30000; at += 300)
        wrong += Mismatches (sound, at, 300, frames);
    for (int64_t at = 0; at < 15000; at += 128)
        wrong += Mismatches (sound, at, 128, frames);
    wrong += Mismatches (sound, 50000, 2000, frames);
    for (int64_t at = 95000; at < 101000; at += 500)
        wrong += Mismatches (sound, at, 500, frames);
    wrong += Mismatches (sound, 3, 20000, frames);
    EXPECT_EQ (wrong, 0);
    EXPECT_EQ (sound.MissedFrames(), 0);
    EXPECT_EQ (sound.GetOfflineWait().GetTimeOuts(), 0);
}

// A sound holds what it claims and what its decoder gives, whichever ends first; one that ends among its first frames
// is held whole, without a thread.
TEST (SoundReadAhead, ASoundEndsAtItsClaimOrWhereItsDecoderEnds)
{
    const struct
    {
        int64_t decoded, claimed, held;
        bool streams;
    } cases[] {
        { 100000, 60000, 60000, true },
        { 70000, 100000, 70000, true },
        { 5000, 100000, 5000, false },
        { 100000, 9000, 9000, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.decoded);
        SoundReadAhead sound (std::make_unique<RampDecoder> (c.decoded, 1000), 2, c.claimed, 10000, 8000);
        EXPECT_EQ (sound.Streams(), c.streams);
        int64_t wrong = 0;
        for (int64_t at = 0; at < c.held + 3000; at += 500)
            wrong += Mismatches (sound, at, 500, c.held);
        EXPECT_EQ (wrong, 0);
        EXPECT_EQ (sound.Frames(), c.held);
    }
}

// Reads in real time never wait: frames the decoder has not given yet are silence, counted as missed, while a start
// again among the kept frames plays at once; once the decoder goes on, a read that may wait gets them.
TEST (SoundReadAhead, ReadsInRealTimeNeverWaitAndCountWhatTheyMissed)
{
    constexpr int64_t frames = 50000, kept = 10000;
    auto gated = std::make_unique<RampDecoder> (frames, 1000, kept);
    RampDecoder& decoder = *gated;
    SoundReadAhead sound (std::move (gated), 2, frames, kept, 8000);
    sound.SetRealTime (true);
    int64_t wrong = 0;
    for (int64_t at = 0; at < kept; at += 128)
        wrong += Mismatches (sound, at, (int) std::min<int64_t> (128, kept - at), frames);
    EXPECT_EQ (wrong, 0);
    std::vector<float> left (2000, 1.0f), right (2000, 1.0f);
    float* channels[2] = { left.data(), right.data() };
    sound.Read (channels, 2, kept, 2000);
    EXPECT_EQ (std::count (left.begin(), left.end(), 0.0f), 2000);
    EXPECT_EQ (sound.MissedFrames(), 2000);
    EXPECT_EQ (Mismatches (sound, 0, 4000, frames), 0) << "the start again is kept";

    decoder.Open();
    sound.SetRealTime (false);
    for (int64_t at = 4000; at < frames; at += 1000)
        wrong += Mismatches (sound, at, 1000, frames);
    EXPECT_EQ (wrong, 0);
    EXPECT_EQ (sound.MissedFrames(), 2000);
}
