#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace agreement57
{
    // Low-passes the input with a 31-tap windowed sinc (cut-off 0.109 of the rate, unit gain at 0 Hz) and keeps every
    // fourth output in a ring of the last 512. Both the input line and the ring are stored twice, so that the filter
    // and every window read one contiguous run.
    class QuarterRateDecimator
    {
    public:
        static constexpr int32_t kTaps = 31;
        static constexpr int32_t kLineLength = 32;
        static constexpr int32_t kRingLength = 512;

        QuarterRateDecimator();

        // Null samples stand for count zeros.
        void Push (const float* samples, size_t count) noexcept;
        void Reset() noexcept;

        // The newest count (at most 512) decimated samples, oldest first.
        const float* Newest (int32_t count) const noexcept { return &ring[static_cast<size_t> (writeIndex + kRingLength - count)]; }
        float Tap (int32_t j) const noexcept { return taps[static_cast<size_t> (j)]; }
        int32_t Phase() const noexcept { return phase; }

    private:
        std::array<float, kTaps> taps {};
        std::array<float, 2 * kLineLength> line {};
        std::array<float, 2 * kRingLength> ring {};
        int32_t phase = 0;
        int32_t lineIndex = 0;
        int32_t writeIndex = 0;
    };
}
