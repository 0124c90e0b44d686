/*
 * Plans how to predict the leakage of neighbouring notes into the bin at one frequency.
 * BuildLeakagePlan collects the harmonics of each neighbour around that frequency, then has
 * SolveLeakageKernel weigh them twice, once for the real part and once for the imaginary part.
 * Both solves take their matrix entries from LeakageKernel, a lookup in the grid's response table.
 * The points must be complete before either solve, and the two remaining variances with the
 * nearest distance decide whether the plan is usable.
 */
#include "tracker_engine/decision/LeakagePlan.h"

#include "tracker_engine/decision/NoteGridAnalyser.h"

#include <algorithm>
#include <cmath>

namespace decision73
{
    namespace
    {
        // The harmonic number of a neighbour at or below F, at least 1 and at most 29.
        int LowerHarmonic (float frequencyHz, float neighbourHz) noexcept
        {
            // For F = 1000 and a neighbour at 300 this gives 3, so the caller takes the points 900
            // and 1200. A neighbour above F gives 1.
            const float k = std::floor (frequencyHz / neighbourHz);
            if (! (k >= 2.0f))
                return 1;
            return k > 29.0f ? 29 : static_cast<int> (k);
        }

        bool HasPointNear (const LeakagePlan& plan, float frequencyHz) noexcept
        {
            // Two points under 1 Hz apart would give nearly equal matrix rows and an
            // ill-conditioned solve.
            for (int i = 0; i < plan.pointCount; ++i)
                if (std::abs (plan.pointFrequency[static_cast<size_t> (i)] - frequencyHz) < 1.0f)
                    return true;
            return false;
        }

        void AddPoint (LeakagePlan& plan, int row, int harmonicIndex, float frequencyHz) noexcept
        {
            // There is no bounds check: two points per neighbour just fill the four places.
            const auto i = static_cast<size_t> (plan.pointCount++);
            plan.pointRow[i] = row;
            plan.pointHarmonic[i] = harmonicIndex;
            plan.pointFrequency[i] = frequencyHz;
        }
    }

    float LeakageKernel (const NoteGrid& grid, float distanceHz) noexcept
    {
        const float d = std::abs (distanceHz);
        // Below 1200 the index reaches at most 1199, so the table must hold entries 0 to 1200. A
        // NaN distance also gives 0.
        if (! (d < 1200.0f))
            return 0.0f;
        const auto i = static_cast<size_t> (d);
        const float low = grid.response[i];
        return low + (grid.response[i + 1] - low) * (d - static_cast<float> (i));
    }

    // A Cholesky solve of the points' covariance matrix against their covariance with F. With one
    // point, a response of 1 at distance 0, 0.5 at the point and no mirror terms, the coefficient
    // is about 0.5 and the variance left about 0.75.
    float SolveLeakageKernel (const LeakagePlan& plan, const NoteGrid& grid, float frequencyHz, float sign,
                              std::array<float, LeakagePlan::kMaximumPoints>& coefficients) noexcept
    {
        constexpr int kPoints = LeakagePlan::kMaximumPoints;
        const int n = plan.pointCount;
        const auto& x = plan.pointFrequency;
        float factor[kPoints][kPoints] {};
        float b[kPoints] {};
        float y[kPoints] {};
        for (int i = 0; i < n; ++i)
        {
            b[i] = LeakageKernel (grid, x[static_cast<size_t> (i)] - frequencyHz)
                   + sign * LeakageKernel (grid, x[static_cast<size_t> (i)] + frequencyHz);
            for (int j = 0; j <= i; ++j)
            {
                float g = LeakageKernel (grid, x[static_cast<size_t> (i)] - x[static_cast<size_t> (j)])
                          + sign * LeakageKernel (grid, x[static_cast<size_t> (i)] + x[static_cast<size_t> (j)]);
                // A small noise term on the diagonal steadies the matrix when points lie close
                // together.
                if (i == j)
                    g += 0.00025f;
                for (int m = 0; m < j; ++m)
                    g -= factor[i][m] * factor[j][m];
                // The floor keeps every pivot above zero, so the divisions by the diagonal stay
                // finite.
                factor[i][j] = j < i ? g / factor[j][j] : std::sqrt (std::max (g, 0.00001f));
            }
            // Forward substitution can share this loop because row i of the factor is complete by
            // now.
            float sum = b[i];
            for (int m = 0; m < i; ++m)
                sum -= factor[i][m] * y[m];
            y[i] = sum / factor[i][i];
        }

        float variance = LeakageKernel (grid, 0.0f) + sign * LeakageKernel (grid, 2.0f * frequencyHz);
        coefficients.fill (0.0f);
        // Back substitution runs from the last point, reading the factor transposed. Each solved
        // coefficient takes its share off the variance; without points the variance stays at its
        // starting value and the coefficients at 0.
        for (int i = n - 1; i >= 0; --i)
        {
            float sum = y[i];
            for (int m = i + 1; m < n; ++m)
                sum -= factor[m][i] * coefficients[static_cast<size_t> (m)];
            coefficients[static_cast<size_t> (i)] = sum / factor[i][i];
            variance -= coefficients[static_cast<size_t> (i)] * b[i];
        }
        return variance;
    }

    LeakagePlan BuildLeakagePlan (float frequencyHz, const NoteGrid& grid, int neighbourA, int neighbourB) noexcept
    {
        LeakagePlan plan;
        // Stays huge when there is no neighbour, so the distance test then passes.
        float distance = 1e9f;
        if (neighbourA >= 0)
        {
            const float f = grid.noteHz[static_cast<size_t> (neighbourA)];
            const int k = LowerHarmonic (frequencyHz, f);
            const float below = static_cast<float> (k) * f;
            const float above = static_cast<float> (k + 1) * f;
            AddPoint (plan, 0, k - 1, below);
            distance = std::min (std::abs (frequencyHz - below), distance);
            distance = std::min (distance, std::abs (frequencyHz - above));
            if (std::abs (above - below) >= 1.0f)
                AddPoint (plan, 0, k, above);
        }
        if (neighbourB >= 0)
        {
            const float f = grid.noteHz[static_cast<size_t> (neighbourB)];
            const int k = LowerHarmonic (frequencyHz, f);
            for (const int harmonic : { k, k + 1 })
            {
                const float candidate = static_cast<float> (harmonic) * f;
                // With neighbours at 200 and 300 Hz and F = 650, A gives 600 and 800, so B's 600
                // is skipped and only 900 added. The distance below still counts a skipped
                // harmonic.
                if (! HasPointNear (plan, candidate))
                    AddPoint (plan, 1, harmonic - 1, candidate);
                distance = std::min (distance, std::abs (frequencyHz - candidate));
            }
        }
        plan.evenVariance = SolveLeakageKernel (plan, grid, frequencyHz, 1.0f, plan.evenCoefficient);
        plan.oddVariance = SolveLeakageKernel (plan, grid, frequencyHz, -1.0f, plan.oddCoefficient);
        const float binWidths = 0.65f * static_cast<float> (grid.sampleRate) / static_cast<float> (grid.spanSamples);
        // Both parts must keep more than 0.22 of variance the neighbours cannot explain, and the
        // nearest harmonic must be at least 0.65 of rate / span away: 16.25 Hz for 48000 Hz and a
        // span of 1920.
        plan.usable = std::min (plan.evenVariance, plan.oddVariance) > 0.22f && distance >= binWidths;
        return plan;
    }
}
