#pragma once

#include <atomic>
#include <cstdint>

// Captures what the whole system plays and hands it on as two channels at the owner's rate.
class AppleTap
{
public:
    // Runs on the capture thread; both sample arrays are valid only during the call.
    using Callback = void (*) (void* owner, const float* first, const float* second, int32_t frameCount);

    virtual ~AppleTap() = default;

    // 0 when capture runs, -1 when it could not start.
    virtual int32_t Start (uint32_t targetRate, Callback callback) = 0;
    virtual void Stop() = 0;
};

// Linux offers no process tap: starting reports that and fails. The channel split and the resampler that a capture
// thread would run are kept, so a capture backend only has to hand its buffers to DeliverTapInput.
class AppleTapImplementation final : public AppleTap
{
public:
    static constexpr int maxFrames = 32768;

    // One buffer of the capture stream: interleaved when the tap has several channels and only one buffer.
    struct InputBuffer
    {
        const float* data = nullptr;
        int32_t sampleCount = 0;
    };

    explicit AppleTapImplementation (void* owner);
    ~AppleTapImplementation() override;

    int32_t Start (uint32_t targetRate, Callback callback) override;
    void Stop() override;

    // The capture thread's work for one device callback: split, resample, and hand the result to the callback.
    void DeliverTapInput (const InputBuffer* buffers, int bufferCount);

    // Splits the capture stream into channels a and b (a mono stream feeds both); answers the frames per channel.
    static int SplitChannels (const InputBuffer* buffers, int bufferCount, uint32_t tapChannels,
                              float* a, float* b, int maxCount);

    // Linear interpolation from n input frames with the given step; readPosition carries the fractional position
    // into the next call, measured from that call's first frame. Answers the frames written.
    static int Resample (const float* a, const float* b, int n, double step, double& readPosition,
                         float* outA, float* outB, int maxCount);

    // Stream format of the capture; a backend sets them while capture is stopped.
    uint32_t tapChannels = 0;
    double tapRate = 0.0;

    float outFirst[maxFrames] {};
    float outSecond[maxFrames] {};
    std::atomic<int32_t> running { 0 };
    std::atomic<Callback> callback { nullptr };
    uint32_t targetRate = 44100;
    double readPosition = 0.0;
    void* const owner;

private:
    // Members rather than callback temporaries: 256 KiB would not fit a capture thread's stack.
    float splitFirst[maxFrames] {};
    float splitSecond[maxFrames] {};
};
