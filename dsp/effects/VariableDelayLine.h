#pragma once

#include <cstdint>
#include <vector>

// A delay line read at a delay that changes every sample, between stored samples by linear interpolation:
// y[n] = (1 - f) * x[n - k] + f * x[n - k - 1] for a delay of k + f samples.
class VariableDelayLine
{
public:
    // Holds delays up to maximumDelay - 2 samples; longer ones are read at that length, negative ones at 0.
    explicit VariableDelayLine (int32_t maximumDelay);

    // n samples; delays[i] is the delay of sample i in samples. input and output may be the same array.
    void Process (const float* input, const float* delays, float* output, int32_t n);
    void Clear();

private:
    std::vector<float> line;
    int32_t writeIndex = 0;
};
