#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace stages
{
    // The input low-passed by a symmetric 31-tap filter (by default a Blackman-windowed sinc, cut-off 0.11 of the
    // rate, unit gain at 0 Hz; delay 15 samples) and kept every fourth sample in a ring stored twice, so any run of up
    // to the ring's length is one contiguous vector. Decimated sample j is the filter's output at input sample 4j + 3.
    // Allocates at construction only.
    class QuarterRateRing
    {
    public:
        static constexpr int32_t kTaps = 31;

        // taps: 31 symmetric taps, then 0.
        explicit QuarterRateRing (int32_t ringLength, const std::array<float, 32>& taps = BlackmanLowPass());

        // The default taps.
        static std::array<float, 32> BlackmanLowPass();

        void Reset() noexcept;
        // A non-finite sample counts as 0.
        void PushSample (float x) noexcept
        {
            input[count % 32] = std::isfinite (x) ? x : 0.0f;
            ++count;
            if (count % 4 == 0)
                Decimate();
        }

        // Input samples pushed since construction or Reset.
        uint64_t Count() const noexcept { return count; }
        // The run of decimated samples from ring index first (taken modulo the ring's length), oldest first.
        const float* From (int64_t first) const noexcept;
        // The newest n (at most the ring's length) decimated samples, oldest first.
        const float* Newest (int32_t n) const noexcept { return From (static_cast<int64_t> (count / 4) - n); }
        // The 31 taps, newest sample first, then 0.
        const std::array<float, 32>& Taps() const noexcept { return taps; }
        int32_t Length() const noexcept { return length; }

    private:
        void Decimate() noexcept;

        std::array<float, 32> taps;
        std::array<float, 32> input {};
        std::vector<float> ring;
        uint64_t count = 0;
        int32_t length;
    };
}
