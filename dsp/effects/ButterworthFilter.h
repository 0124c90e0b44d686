#pragma once

#include <cstdint>

// A Butterworth low-pass or high-pass of order 1 to 4 by the bilinear transform with the cut-off pre-warped, so that
// the response is exactly 3 dB down at the cut-off: cascaded second-order sections (one first-order section for an
// odd order) in transposed direct form II, double precision.
class ButterworthFilter
{
public:
    enum class Kind { lowPass, highPass };

    // Designs the sections and clears the memories. Orders outside 1 to 4 are clamped.
    void Design (Kind kind, int32_t order, double cutoffHz, double sampleRate);
    void Reset() noexcept;

    double Process (double x) noexcept
    {
        for (int32_t i = 0; i < sectionCount; ++i)
        {
            auto& s = sections[i];
            const double y = s.b0 * x + s.s1;
            s.s1 = s.b1 * x - s.a1 * y + s.s2;
            s.s2 = s.b2 * x - s.a2 * y;
            x = y;
        }
        return x;
    }

private:
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1 = 0.0, s2 = 0.0;
    };

    Section sections[2];
    int32_t sectionCount = 0;
};
