#pragma once

#include <array>
#include <complex>
#include <cstdint>

// How far six measured partials of a note lie from a prediction: each partial's deviation from its predicted
// baseline, measured relative to the predicted new component (the scale).
namespace decision73
{
    struct PartialComparison
    {
        std::complex<float> baseline;
        std::complex<float> scale;
        // 0 or less: the partial is absent.
        float noise = 0.0f;
    };

    using PartialComparisons = std::array<PartialComparison, 6>;

    // Partial-fit statistics of one note and one variant; the defaults stand when no partial was usable.
    struct TrackCell
    {
        int32_t usable = 0;
        int32_t agreeing = 0;
        int32_t rising = 0;
        float projection = 1.0f;
        float residual = 2.0f;
        float absProjection = 2.0f;
        float snrSum = 0.0f;
        float peak = 0.0f;
    };

    // A partial is used when its scale is at least 0.00035 and 1.5 times its noise; it is weighed by min(ratio/3, 2.5).
    TrackCell SummarizeDeviation (const PartialComparisons& partials,
                                  const std::array<std::complex<float>, 6>& measured) noexcept;
}
