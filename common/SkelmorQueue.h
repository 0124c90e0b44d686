#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <semaphore>

// Carries float samples from one producer to one consumer on each of two independent rings, without locks.
class SkelmorQueue
{
public:
    virtual ~SkelmorQueue() = default;

    // All or nothing: false, with nothing written, when the ring cannot take every sample.
    virtual bool WriteInput (const float* source, int32_t count) = 0;
    // Takes what is waiting, up to count; false when nothing was read.
    virtual bool ReadInput (float* destination, int32_t count) = 0;
    virtual bool WriteOutput (const float* source, int32_t count) = 0;
    virtual bool ReadOutput (float* destination, int32_t count) = 0;

    virtual int32_t GetInputReady() const = 0;
    virtual int32_t GetOutputReady() const = 0;
    virtual int32_t GetInputFree() const = 0;
    virtual int32_t GetOutputFree() const = 0;
};

class JuceSkelmorQueue : public SkelmorQueue
{
public:
    static constexpr int32_t capacity = 8192;

    explicit JuceSkelmorQueue (int32_t count);

    bool WriteInput (const float* source, int32_t count) override { return input.Write (source, count); }
    bool ReadInput (float* destination, int32_t count) override { return input.Read (destination, count); }
    bool WriteOutput (const float* source, int32_t count) override { return output.Write (source, count); }
    bool ReadOutput (float* destination, int32_t count) override { return output.Read (destination, count); }

    int32_t GetInputReady() const override { return input.fifo.getNumReady(); }
    int32_t GetOutputReady() const override { return output.fifo.getNumReady(); }
    int32_t GetInputFree() const override { return input.fifo.getFreeSpace(); }
    int32_t GetOutputFree() const override { return output.fifo.getFreeSpace(); }

    // Read by the queue's users, never by the queue itself.
    const int32_t channelCount;
    // How many of the channels the writer fills now; 1 at creation.
    std::atomic<int32_t> activeChannelCount { 1 };

    // The writer, once a block is in: wakes a reader waiting for input. Lock-free.
    void SignalInput() { inputSignal.release(); }
    // The reader: until the writer signals or the time runs out. Signals that piled up while the reader was busy are
    // taken with it, so that the next wait waits for a new one.
    void WaitForInput (std::chrono::microseconds limit)
    {
        if (inputSignal.try_acquire_for (limit))
            while (inputSignal.try_acquire()) {}
    }

private:
    struct Ring
    {
        bool Write (const float* source, int32_t count);
        bool Read (float* destination, int32_t count);

        juce::AbstractFifo fifo { capacity };
        float samples[capacity] {};
    };

    Ring input;
    Ring output;
    std::counting_semaphore<> inputSignal { 0 };

    JUCE_DECLARE_NON_COPYABLE (JuceSkelmorQueue)
};
