#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// A lock-free ring of one input channel's samples between a device thread (the only writer) and the audio thread
// (the only reader), which keeps the device's latency low: when the ring has stayed at least two blocks ahead over
// the last 20 reads, whole blocks of the oldest audio are dropped.
class MonoSkelmorSource
{
public:
    static constexpr int32_t ringSize = 1024;
    static constexpr int32_t historySize = 100;
    static constexpr int32_t trimWindow = 20;

    // Device thread: appends what fits; the rest is dropped.
    void AppendSamples (const float* samples, int32_t count);
    // The thread that starts or stops the device: empties the ring.
    void ResetRing() { ring.reset(); }
    // Audio thread: the newest block of n samples into destination; false (destination untouched) on underrun.
    // Records the samples left waiting either way.
    bool ReadBlock (float* destination, int32_t n);
    int32_t GetWaiting() const { return ring.getNumReady(); }

private:
    juce::AbstractFifo ring { ringSize };
    std::array<float, ringSize> samples {};
    std::array<int32_t, historySize> fillHistory {};
    int32_t historyIndex = 0;
};
