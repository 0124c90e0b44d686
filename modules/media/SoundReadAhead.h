#pragma once

#include "common/OfflineWait.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

// A sound whose decoder may not run where it is read (ffmpeg's allocates, and the audio thread reads), decoded ahead of
// the reading on a thread of its own. Its first frames are decoded once, when it is made, and kept: a player goes back
// to them at every restart and every start within a beat of them, so those reads never wait. Beyond them a ring holds
// the frames from where the reading is to some seconds ahead, which the thread fills. A sound no longer than its first
// frames is held whole, and no thread is started for it.
//
// One thread reads (Read and SetRealTime), any thread may ask what the sound holds. A read of frames not decoded yet
// waits for them, bounded (OfflineWait), unless it is made in real time: then they are silence, counted as missed.
class SoundReadAhead
{
public:
    using Channels = std::array<std::vector<int16_t>, 2>;

    // What the thread decodes: the sound's frames in order from its start, in one or two channels.
    class Decoder
    {
    public:
        virtual ~Decoder() = default;
        // Appends the next frames to the channels used (it may append none); false at the end of the sound.
        virtual bool Decode (Channels& frames) = 0;
        // Back to the sound's first frame; false when it cannot be read again.
        virtual bool Rewind() = 0;
    };

    // Decodes the first keptFrames on the calling thread. The sound is taken to hold claimedFrames, or fewer when its
    // decoder ends before them; none beyond them is read.
    SoundReadAhead (std::unique_ptr<Decoder> decoder, int channels, int64_t claimedFrames, int64_t keptFrames,
                    int64_t ringFrames);
    ~SoundReadAhead();

    // Frames [start, start + count) as floats of full scale 1 into each destination channel (a missing one is skipped,
    // one beyond the sound's channels gets silence); frames beyond the sound are silence.
    void Read (float* const* destinations, int destinationCount, int64_t start, int count);
    // Whether the reads that follow are made in real time (they never wait); at first they are not.
    void SetRealTime (bool realTime) { live.store (realTime, std::memory_order_relaxed); }

    // The frames the sound holds, as far as is known: its claim, or where its decoder ended once it did.
    int64_t Frames() const;
    int ChannelCount() const { return channelCount; }
    // Frames that reads in real time found not yet decoded.
    int64_t MissedFrames() const { return missed.load (std::memory_order_relaxed); }
    // Whether frames beyond the kept ones are decoded on a thread of its own.
    bool Streams() const { return worker.joinable(); }
    const OfflineWait& GetOfflineWait() const { return offlineWait; }

private:
    static constexpr int64_t unknown = INT64_MAX;

    void Run();
    // Worker: decodes until the frames from target on are next; false when the reader asked for another place meanwhile.
    bool PlaceAt (int64_t target, uint64_t request);
    // Worker: decodes into the pending frames; false once the sound has ended.
    bool DecodeMore();
    int64_t PendingFrames() const;
    void TakePending (int64_t frames);
    bool Ready (int64_t end, uint64_t request) const;
    void Copy (const std::vector<int16_t>* channels, size_t offset, float* const* destinations, int destinationCount,
               int count, int64_t wrap) const;

    std::unique_ptr<Decoder> decoder;
    const int channelCount;
    const int64_t claimed;
    Channels kept;
    int64_t keptCount = 0;

    // The ring: frame f of the sound at slot f % ringSize, valid for frames [reader's next, decodedEnd).
    const int64_t ringSize;
    Channels ring;
    // Written by the reader: the first frame of the ring it reads next, and how often it moved it elsewhere than where
    // its reads had got to (a restart, a start at another place).
    std::atomic<int64_t> nextFrame;
    std::atomic<uint64_t> requests { 0 };
    // Written by the thread: the request it has placed the ring for, the end of the frames it holds, and the sound's
    // end once its decoder reached it.
    std::atomic<uint64_t> placed { 0 };
    std::atomic<int64_t> decodedEnd;
    std::atomic<int64_t> soundEnd { unknown };

    // The reader's own.
    int64_t readerNext;
    std::atomic<bool> live { false };
    OfflineWait offlineWait;
    std::atomic<int64_t> missed { 0 };

    // The thread's own: frames decoded and not yet in the ring, the first of which is frame pendingStart.
    Channels pending;
    size_t pendingTaken = 0;
    int64_t pendingStart = 0;
    bool ended = false;

    std::counting_semaphore<> wake { 0 };
    std::atomic<bool> stopping { false };
    std::thread worker;
};

// A reader whose sound is read ahead: a player asks it where the sound really ends, what it missed, and tells it when
// its reads are made in real time.
class ReadAheadReader
{
public:
    virtual ~ReadAheadReader() = default;
    // None for a file that gives no sound.
    virtual SoundReadAhead* Sound() = 0;
};
