#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// The universal comb: a delay line with blend, feedback and feed-forward gains. Per sample, with delay D,
//   v[n] = x[n] + feedback * v[n - D],   y[n] = blend * v[n] + feedforward * v[n - D].
// The settings are single words that another thread may change between calls; the delay is clamped to the line
// where it is used, so no setting can read outside it.
class UniversalDelayLine
{
public:
    // Holds delays of 1 .. maximumDelay - 1 samples; the memory starts silent.
    explicit UniversalDelayLine (int32_t maximumDelay);

    void SetDelay (int32_t samples) { delay.store (samples, std::memory_order_relaxed); }
    void SetBlend (float gain) { blend.store (gain, std::memory_order_relaxed); }
    void SetFeedback (float gain) { feedback.store (gain, std::memory_order_relaxed); }
    void SetFeedforward (float gain) { feedforward.store (gain, std::memory_order_relaxed); }
    int32_t GetDelay() const { return delay.load (std::memory_order_relaxed); }
    int32_t GetMaximumDelay() const { return (int32_t) line.size(); }

    // n samples from input into output (they may be the same array); the memory carries over to the next call.
    void Process (const float* input, float* output, int32_t n);
    // Silence in the memory, the write position back at 0.
    void Clear();

private:
    std::vector<float> line;
    int32_t writeIndex = 0;
    std::atomic<int32_t> delay { 1 };
    std::atomic<float> blend { 1.0f };
    std::atomic<float> feedback { 0.0f };
    std::atomic<float> feedforward { 0.0f };
};
