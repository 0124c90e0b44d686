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

    // The partials grew along the predicted new component.
    inline bool IsGrowth (const TrackCell& cell) noexcept
    {
        return cell.usable >= 2 && cell.snrSum >= 4.0f && cell.projection > 0.33f && cell.projection < 2.4f
               && cell.residual < 2.6f;
    }

    // The partials stayed where they were predicted, at least one of them closely.
    inline bool IsSteady (const TrackCell& cell) noexcept
    {
        return cell.usable >= 2 && cell.projection < 0.105f && cell.projection > -0.26f && cell.residual < 0.44f
               && cell.agreeing > 0;
    }

    // Steady on at least two partials, none of them rising, with a small change throughout.
    inline bool IsSettled (const TrackCell& cell) noexcept
    {
        return cell.usable >= 2 && cell.agreeing >= 2 && cell.rising == 0 && cell.projection < 0.063f
               && cell.absProjection < 0.16f && cell.residual < 0.31f;
    }
}
