/*
 * Serves a decoder's 16-bit frames as floats from two stores: the kept opening frames, and a ring
 * that a worker thread fills ahead of the reads. Read reports its progress in nextFrame; Run fills
 * up to ringSize frames past that and reports decodedEnd. When a read starts elsewhere, Read
 * raises requests, the worker goes there with PlaceAt and stores the same number in placed, and
 * the ring is used only while the two agree. The pending frames belong to the constructor until it
 * starts the worker, and to the worker from then on.
 */
#include "modules/media/SoundReadAhead.h"

#include <algorithm>
#include <chrono>

SoundReadAhead::SoundReadAhead (std::unique_ptr<Decoder> soundDecoder, int channels, int64_t claimedFrames,
                                int64_t keptFrames, int64_t ringFrames)
    : decoder (std::move (soundDecoder)), channelCount (std::clamp (channels, 1, 2)), claimed (std::max<int64_t> (claimedFrames, 0)),
      ringSize (std::max<int64_t> (ringFrames, 1)), nextFrame (0), decodedEnd (0), readerNext (0)
{
    const int64_t wanted = std::min (keptFrames, claimed);
    while (PendingFrames() < wanted && DecodeMore())
    {
    }
    keptCount = std::min (wanted, PendingFrames());
    for (int c = 0; c < channelCount; ++c)
        kept[(size_t) c].assign (pending[(size_t) c].begin(), pending[(size_t) c].begin() + keptCount);
    // What was decoded beyond the kept frames stays pending, so the worker goes on from frame
    // keptCount without a gap.
    TakePending (keptCount);
    nextFrame.store (keptCount);
    decodedEnd.store (keptCount);
    readerNext = keptCount;
    if (keptCount >= Frames())
    {
        Channels().swap (pending);
        decoder.reset();
        return;
    }
    for (int c = 0; c < channelCount; ++c)
        ring[(size_t) c].resize ((size_t) ringSize);
    worker = std::thread ([this] { Run(); });
}

SoundReadAhead::~SoundReadAhead()
{
    stopping.store (true);
    wake.release();
    if (worker.joinable())
        worker.join();
}

int64_t SoundReadAhead::Frames() const
{
    return std::min (claimed, soundEnd.load (std::memory_order_acquire));
}

bool SoundReadAhead::Ready (int64_t end, uint64_t request) const
{
    // Until the worker has answered this request, decodedEnd still describes the ring's former
    // place.
    if (placed.load (std::memory_order_acquire) != request)
        return false;
    const int64_t decoded = decodedEnd.load (std::memory_order_acquire);
    return decoded >= end || decoded >= soundEnd.load (std::memory_order_acquire);
}

void SoundReadAhead::Copy (const std::vector<int16_t>* channels, size_t offset, float* const* destinations,
                           int destinationCount, int count, int64_t wrap) const
{
    for (int c = 0; c < destinationCount; ++c)
    {
        float* out = destinations[c];
        if (out == nullptr)
            continue;
        if (c >= channelCount)
        {
            std::fill (out, out + count, 0.0f);
            continue;
        }
        const auto& samples = channels[c];
        // With wrap 1000, frame 1700 is read from slot 700 and frame 2000 from slot 0. The kept
        // frames pass INT64_MAX, which leaves their index as it is. Sample -32768 becomes -1.0.
        for (int i = 0; i < count; ++i)
            out[i] = samples[(offset + (size_t) i) % (size_t) wrap] * (1.0f / 32768.0f);
    }
}

void SoundReadAhead::Read (float* const* destinations, int destinationCount, int64_t start, int count)
{
    const auto silence = [&] (int64_t from, int64_t to) {
        for (int c = 0; c < destinationCount; ++c)
            if (destinations[c] != nullptr)
                std::fill (destinations[c] + (from - start), destinations[c] + (to - start), 0.0f);
    };
    const auto at = [&] (int64_t frame) {
        std::array<float*, 2> moved {};
        for (int c = 0; c < std::min (destinationCount, 2); ++c)
            moved[(size_t) c] = destinations[c] != nullptr ? destinations[c] + (frame - start) : nullptr;
        return moved;
    };
    const int64_t end = std::max (start, std::min (start + count, Frames()));
    const int64_t keptEnd = std::clamp (keptCount, start, end);
    if (keptEnd > start)
    {
        const auto out = at (start);
        Copy (kept.data(), (size_t) start, out.data(), std::min (destinationCount, 2), (int) (keptEnd - start), INT64_MAX);
    }

    // The ring goes on from the first frame after the kept ones while the reads are among those.
    const int64_t ringFrom = std::max (start, keptCount);
    bool moved = false;
    // With 1000 kept frames, a restart at 0 after reading to 5000 sends the ring back to frame
    // 1000. The next reads below 1000 find readerNext there already and ask for nothing.
    if (Streams() && ringFrom < Frames() && ringFrom != readerNext)
    {
        nextFrame.store (ringFrom, std::memory_order_relaxed);
        requests.fetch_add (1, std::memory_order_release);
        readerNext = ringFrom;
        moved = true;
        wake.release();
    }
    // The ring's part in pieces of at most half the ring, each of which it can hold whole.
    int64_t written = keptEnd;
    for (int64_t from = ringFrom; Streams() && from < end; from = written)
    {
        // The worker fills no further than ringSize past nextFrame, which moves only between
        // pieces, so a longer piece might never become ready. With a ring of 1000, 1200 frames go
        // as 500, 500 and 200.
        const int64_t to = std::min (end, from + std::max<int64_t> (ringSize / 2, 1));
        const uint64_t request = requests.load (std::memory_order_relaxed);
        if (! Ready (to, request) && ! live.load (std::memory_order_relaxed))
        {
            wake.release();
            offlineWait.Wait ([&] { return Ready (to, request); });
        }
        const int64_t available = placed.load (std::memory_order_acquire) == request
                                      ? std::clamp (decodedEnd.load (std::memory_order_acquire), from, to)
                                      : from;
        if (available > from)
        {
            const auto out = at (from);
            Copy (ring.data(), (size_t) from, out.data(), std::min (destinationCount, 2), (int) (available - from), ringSize);
        }
        silence (available, to);
        // Silence in the call that moved the ring is not counted; in the calls after it, it is.
        if (live.load (std::memory_order_relaxed) && ! moved)
            missed.fetch_add (to - available, std::memory_order_relaxed);
        readerNext = to;
        // Only after the copy, because this hands the slots before it back to the worker for
        // overwriting. The position passes over missed frames too, so the reading keeps its time.
        nextFrame.store (to, std::memory_order_release);
        // Room for a quarter of the ring: the thread may sleep until then.
        if (decodedEnd.load (std::memory_order_relaxed) - to < ringSize * 3 / 4)
            wake.release();
        written = to;
    }
    silence (std::max (written, start), start + count);
    for (int c = 2; c < destinationCount; ++c)
        if (destinations[c] != nullptr)
            std::fill (destinations[c], destinations[c] + count, 0.0f);
}

// True means only that the end was not met; nothing may have been added, so callers check the
// pending frames again. At the end, pendingStart 4000 with 96 frames pending puts soundEnd at
// 4096.
bool SoundReadAhead::DecodeMore()
{
    if (ended)
        return false;
    if (decoder != nullptr && decoder->Decode (pending))
        return true;
    ended = true;
    soundEnd.store (pendingStart + PendingFrames(), std::memory_order_release);
    return false;
}

int64_t SoundReadAhead::PendingFrames() const
{
    return (int64_t) (pending[0].size() - pendingTaken);
}

void SoundReadAhead::TakePending (int64_t frames)
{
    pendingTaken += (size_t) frames;
    pendingStart += frames;
    if (pendingTaken == pending[0].size())
    {
        for (auto& channel : pending)
            channel.clear();
        pendingTaken = 0;
    }
}

bool SoundReadAhead::PlaceAt (int64_t target, uint64_t request)
{
    // The decoder only runs forward, so a frame before the pending ones takes a rewind and
    // decoding up to it again.
    if (target < pendingStart)
    {
        TakePending (PendingFrames());
        pendingStart = 0;
        ended = false;
        if (decoder == nullptr || ! decoder->Rewind())
        {
            // The sound cannot be read again: it ends where its reading went back.
            ended = true;
            soundEnd.store (target, std::memory_order_release);
            return true;
        }
    }
    while (pendingStart + PendingFrames() <= target)
    {
        TakePending (PendingFrames());
        if (! DecodeMore())
        {
            pendingStart = target;
            return true;
        }
        // A long way forward is given up once it is out of date. What was just decoded stays
        // pending, and the next attempt goes on from there.
        if (requests.load (std::memory_order_relaxed) != request || stopping.load (std::memory_order_relaxed))
            return false;
    }
    TakePending (target - pendingStart);
    return true;
}

void SoundReadAhead::Run()
{
    while (! stopping.load (std::memory_order_relaxed))
    {
        const uint64_t request = requests.load (std::memory_order_acquire);
        if (request != placed.load (std::memory_order_relaxed))
        {
            // This may already be the target of a newer request. That does no harm: placed then
            // gets the older number, the reader does not accept it, and the next pass places the
            // ring again.
            const int64_t target = nextFrame.load (std::memory_order_relaxed);
            if (PlaceAt (target, request))
            {
                // Stored before placed, so a reader that sees its request answered cannot take the
                // former place's decodedEnd for the new one.
                decodedEnd.store (target, std::memory_order_relaxed);
                placed.store (request, std::memory_order_release);
            }
            continue;
        }
        // Slots come round again after ringSize frames, so filling past this limit would overwrite
        // frames not read yet.
        const int64_t limit = nextFrame.load (std::memory_order_acquire) + ringSize;
        int64_t end = decodedEnd.load (std::memory_order_relaxed);
        bool filled = false;
        while (end < limit && end < Frames() && requests.load (std::memory_order_relaxed) == request
               && ! stopping.load (std::memory_order_relaxed))
        {
            if (PendingFrames() == 0)
            {
                if (! DecodeMore())
                    break;
                continue;
            }
            const int64_t count = std::min (PendingFrames(), limit - end);
            for (int c = 0; c < channelCount; ++c)
                for (int64_t i = 0; i < count; ++i)
                    ring[(size_t) c][(size_t) ((end + i) % ringSize)] = pending[(size_t) c][pendingTaken + (size_t) i];
            TakePending (count);
            end += count;
            // Published after the samples are written, so a reader that sees the new end sees them
            // too.
            decodedEnd.store (end, std::memory_order_release);
            filled = true;
        }
        if (! filled)
            (void) wake.try_acquire_for (std::chrono::milliseconds (20));
    }
}
