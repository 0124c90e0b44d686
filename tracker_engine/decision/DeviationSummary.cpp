/*
 * Reduces six partial deviations to one TrackCell in a single pass. Each usable partial adds to
 * the counts and to weighted sums, which are normalised at the end so that the results are
 * relative to the predicted scale. The inline tests in the header then classify the cell.
 */
#include "tracker_engine/decision/DeviationSummary.h"

#include <algorithm>
#include <cmath>

namespace decision73
{
    TrackCell SummarizeDeviation (const PartialComparisons& partials,
                                  const std::array<std::complex<float>, 6>& measured) noexcept
    {
        TrackCell cell;
        float sumAlong = 0.0f;
        float sumDeviation = 0.0f;
        float sumWeight = 0.0f;
        float sumAbsAlong = 0.0f;
        for (size_t j = 0; j < partials.size(); ++j)
        {
            const auto& partial = partials[j];
            // Written as a negation so that a NaN noise is skipped too.
            if (! (partial.noise > 0.0f))
                continue;
            const auto x = partial.scale;
            const float magnitude = std::hypot (x.real(), x.imag());
            if (magnitude < 0.00035f)
                continue;
            const float ratio = magnitude / partial.noise;
            if (ratio < 1.5f)
                continue;
            const float power = x.real() * x.real() + x.imag() * x.imag();
            // Dividing by power makes loud and quiet partials comparable. A ratio of 6 gives a
            // numerator of 2, and from 7.5 upwards it stays at 2.5. The floor is 0.00035 squared,
            // matching the magnitude cut above.
            const float weight = std::min (ratio / 3.0f, 2.5f) / std::max (power, 1.225e-7f);
            const auto d = measured[j] - partial.baseline;
            const float along = d.real() * x.real() + d.imag() * x.imag();
            const float relative = std::hypot (d.real(), d.imag()) / magnitude;
            const float relativeAlong = along / power;

            ++cell.usable;
            // The second limit is signed, so a modest shrinkage still counts as agreeing.
            if (relative < 0.3f && relativeAlong < 0.1f)
                ++cell.agreeing;
            if (relativeAlong > 0.14f && relative < 1.8f)
                ++cell.rising;
            cell.snrSum += std::min (ratio, 16.0f);
            cell.peak = std::max (cell.peak, magnitude);

            sumAlong += weight * along;
            sumDeviation += weight * (d.real() * d.real() + d.imag() * d.imag());
            sumWeight += weight * power;
            sumAbsAlong += weight * power * std::abs (relativeAlong);
        }
        if (sumWeight > 0.0f)
        {
            // A deviation of half the scale on every partial gives projection 0.5 and residual
            // 0.5.
            cell.projection = sumAlong / sumWeight;
            cell.residual = std::sqrt (sumDeviation / sumWeight);
            // Opposite changes do not cancel here: +0.2 and -0.2 at equal weight give projection 0
            // but absProjection 0.2.
            cell.absProjection = sumAbsAlong / sumWeight;
        }
        return cell;
    }
}
