#pragma once

#include <cstdint>
#include <vector>

namespace chord
{
    // y[n] = x[n] - x[n - delay] with a linearly interpolated fractional delay: removes one note and all its
    // harmonics from the clamped input (gain 2|sin(π f / fc)| at f for the comb note's frequency fc). Keeps 2048
    // samples of input and residual. A delay of 0 passes the input.
    class ResidualComb
    {
    public:
        static constexpr int32_t kLength = 2048;

        ResidualComb();

        // Zeroes the rings, the write index and the delay.
        void Reset() noexcept;
        // Stores one input sample and returns the residual it gives.
        float Step (float x) noexcept;

        void SetDelay (float samples) noexcept { delay = samples; }

        // The residual lag samples before the next write (lag 1 is the newest).
        float ResidualAgo (int32_t lag) const noexcept;

    private:
        int32_t writeIndex = 0;
        float delay = 0.0f;
        std::vector<float> raw;
        std::vector<float> residual;
    };
}
