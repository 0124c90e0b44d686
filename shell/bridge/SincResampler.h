#pragma once

#include <array>
#include <cstddef>
#include <vector>

// Windowed-sinc fractional resampler for a group of channels. The channels advance in lockstep with one phase:
// the converter always feeds every channel the same number of samples, silence for a channel without a source.
class SincResampler
{
public:
    static constexpr int ringSize = 200;
    static constexpr int numTaps = ringSize + 1;

    SincResampler (int numChannels, int stagingCapacity);

    // Clears the rings and the staging, leaving two staged zeros; phase 1, write index 0.
    void Reset();

    // Appends numInput samples of each channel to its staging (silence for a null channel), then produces numOutput
    // samples per channel, advancing by step input samples per output sample. A null output channel is advanced
    // but not computed.
    void Process (const float* const* input, int numInput, float* const* output, int numOutput, double step);

private:
    void ComputeWeights (float offset);
    float* Ring (int channel) noexcept { return rings.data() + (std::size_t) channel * 2 * ringSize; }
    float* Staging (int channel) noexcept { return staging.data() + (std::size_t) channel * (std::size_t) stagingCapacity; }

    const int numChannels;
    const int stagingCapacity;
    // Every sample is written twice, ringSize apart, so the taps of one output read one contiguous window.
    std::vector<float> rings;
    std::vector<float> staging;
    std::array<float, numTaps + 3> weights {};   // room for whole vectors past the last tap
    double phase = 1.0;
    int writeIndex = 0;
    int stagingCount = 0;
};
