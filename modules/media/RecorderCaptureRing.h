#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Carries the system capture's samples (left and right alternately) from the capture thread to the audio thread.
// One producer, one consumer, no locks and no allocation after construction. A full ring drops its oldest sample so
// a burst, or a ring nobody drains, loses old sound rather than blocking the capture thread.
class RecorderCaptureRing
{
public:
    static constexpr int32_t capacity = 100000;

    RecorderCaptureRing();

    // Capture thread.
    void Push (float sample);

    // Audio thread.
    bool Pop (float& sample);
    void Discard();

private:
    static int32_t Next (int32_t index) { return index + 1 == capacity ? 0 : index + 1; }
    bool TryWrite (float sample);

    std::atomic<int32_t> readIndex { 0 };
    std::atomic<int32_t> writeIndex { 0 };
    // Atomic cells: after the producer drops the oldest samples it may write a cell the consumer is reading.
    std::unique_ptr<std::atomic<float>[]> storage;
};
