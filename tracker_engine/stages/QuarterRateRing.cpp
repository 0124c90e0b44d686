/*
 * Low-passes the input and stores each fourth filter output twice, one ring length apart, so that
 * a run starting at any ring index reads on without wrapping. The last 32 inputs sit in a circular
 * history that Decimate walks backwards from the newest sample.
 */
#include "tracker_engine/stages/QuarterRateRing.h"

#include "tracker_engine/stages/Wrap.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace stages
{
    std::array<float, 32> QuarterRateRing::BlackmanLowPass()
    {
        constexpr double pi = std::numbers::pi;
        std::array<float, 32> taps {};
        double sum = 0.0;
        for (int32_t i = 0; i < kTaps; ++i)
        {
            const int32_t m = i - 15;
            // At m = 0 the quotient would be 0/0, so its limit 0.22 stands in.
            const double ideal = m == 0 ? 0.22 : std::sin (0.22 * pi * m) / (pi * m);
            const double blackman = 0.42 - 0.5 * std::cos (2.0 * pi * i / 30.0) + 0.08 * std::cos (4.0 * pi * i / 30.0);
            taps[static_cast<size_t> (i)] = static_cast<float> (ideal * blackman);
            sum += taps[static_cast<size_t> (i)];
        }
        for (auto& tap : taps)
            tap = static_cast<float> (tap / sum);
        return taps;
    }

    QuarterRateRing::QuarterRateRing (int32_t ringLength, const std::array<float, 32>& lowPass)
        : taps (lowPass), ring (2 * static_cast<size_t> (ringLength), 0.0f), length (ringLength)
    {
    }

    void QuarterRateRing::Reset() noexcept
    {
        input.fill (0.0f);
        std::fill (ring.begin(), ring.end(), 0.0f);
        count = 0;
    }

    const float* QuarterRateRing::From (int64_t first) const noexcept
    {
        return ring.data() + Wrap (first, length);
    }

    void QuarterRateRing::Decimate() noexcept
    {
        float y = 0.0f;
        for (uint64_t k = 0; k < kTaps; ++k)
            y += taps[k] * input[(count - 1 - k) % 32];
        // PushSample has already raised count to a multiple of 4, so the subtraction cannot go
        // below zero: count 4 gives index 0, count 8 index 1.
        const auto m = static_cast<size_t> ((count / 4 - 1) % static_cast<uint64_t> (length));
        ring[m] = y;
        ring[m + static_cast<size_t> (length)] = y;
    }
}
