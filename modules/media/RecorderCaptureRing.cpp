/*
 * Samples travel from Push to Pop through a fixed circle of cells between a read and a write
 * index. Equal indices mean empty, so one cell stays free and at most 99999 samples wait. Push
 * also moves the read index when the ring is full.
 */
#include "modules/media/RecorderCaptureRing.h"

RecorderCaptureRing::RecorderCaptureRing() : storage (std::make_unique<std::atomic<float>[]> (capacity))
{
}

bool RecorderCaptureRing::TryWrite (float sample)
{
    const int32_t write = writeIndex.load (std::memory_order_relaxed);
    int32_t room = readIndex.load (std::memory_order_acquire) - write;
    // Read at 5 and write at 4 leaves a room of 1, which means full; both at 5 gives 100000, which
    // means empty.
    if (room <= 0)
        room += capacity;
    if (room < 2)
        return false;
    storage[write].store (sample, std::memory_order_relaxed);
    writeIndex.store (Next (write), std::memory_order_release);
    return true;
}

void RecorderCaptureRing::Push (float sample)
{
    if (TryWrite (sample))
        return;
    // Only a compare-and-swap from the index just seen, so a read in progress is never overtaken.
    int32_t read = readIndex.load (std::memory_order_acquire);
    readIndex.compare_exchange_strong (read, Next (read), std::memory_order_acq_rel);
    TryWrite (sample);
}

bool RecorderCaptureRing::Pop (float& sample)
{
    int32_t read = readIndex.load (std::memory_order_acquire);
    for (;;)
    {
        if (read == writeIndex.load (std::memory_order_acquire))
            return false;
        // Copied before the claim: if Push drops this sample meanwhile, the exchange fails,
        // reloads read and the copy is discarded.
        const float value = storage[read].load (std::memory_order_relaxed);
        if (readIndex.compare_exchange_weak (read, Next (read), std::memory_order_acq_rel))
        {
            sample = value;
            return true;
        }
    }
}

void RecorderCaptureRing::Discard()
{
    readIndex.store (writeIndex.load (std::memory_order_acquire), std::memory_order_release);
}
