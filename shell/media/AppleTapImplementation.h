#pragma once

#include "modules/framework/AppleTap.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

// Records what the computer plays from the sound server's monitor of its default output (PulseAudio's protocol, which
// PipeWire serves too). The server's own thread reads the monitor; each read is split into two channels, resampled
// to the owner's rate and handed to the callback, which must neither block nor allocate.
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

    static std::unique_ptr<AppleTap> Make (void* owner);

    // Connects to the sound server named by the environment (the user's own otherwise) and records its default
    // output's monitor at the monitor's own rate and channels. Progress goes to standard output, failures to
    // standard error and FailureText.
    int32_t Start (uint32_t targetRate, Callback callback) override;
    void Stop() override;
    std::string FailureText() const override { return failure; }

    // The capture thread's work for one read of the stream: split, resample, and hand the result to the callback.
    void DeliverTapInput (const InputBuffer* buffers, int bufferCount);

    // Splits the capture stream into channels a and b (a mono stream feeds both); answers the frames per channel.
    static int SplitChannels (const InputBuffer* buffers, int bufferCount, uint32_t tapChannels,
                              float* a, float* b, int maxCount);

    // Linear interpolation from n input frames with the given step; readPosition carries the fractional position
    // into the next call, measured from that call's first frame. Answers the frames written.
    static int Resample (const float* a, const float* b, int n, double step, double& readPosition,
                         float* outA, float* outB, int maxCount);

    // Stream format of the capture; set while no read is delivered.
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
    int32_t Fail (const std::string& text);
    // Disconnects from the server and ends its thread.
    void Disconnect();
    static void ReadMonitor (pa_stream* stream, size_t bytes, void* tap);

    // Members rather than callback temporaries: 256 KiB would not fit a capture thread's stack.
    float splitFirst[maxFrames] {};
    float splitSecond[maxFrames] {};

    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::string failure;
};
