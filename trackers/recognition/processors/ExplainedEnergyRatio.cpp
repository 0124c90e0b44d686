/*
 * Rates how much of the spectrum around a set of notes those notes account for, from 0 to 1. The
 * notes first claim peak regions through AccumulateNotes; the mean level of the claimed regions is
 * then weighed against that of unclaimed regions up to six places away. Peaks further off have no
 * influence.
 */
#include "trackers/recognition/processors/ExplainedEnergyRatio.h"

#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include <algorithm>
#include <limits>

float ExplainedEnergyRatio (const SalienceAnalysis& analysis, NoteMask notes) noexcept
{
    constexpr int32_t kNeighbourhood = 6;

    float claimed[SalienceAnalysis::kRegionSlots] = {};
    analysis.AccumulateNotes (claimed, notes);
    const auto peaks = static_cast<int32_t> (analysis.peakBins.size());
    if (peaks == 0)
        return 0.0f;

    const auto regionSum = [&] (int32_t region, float cap) {
        float sum = 0.0f;
        // The region's end is exclusive. With a cap of 3, a bin of magnitude 5 adds 3, and the
        // excess is not counted as unexplained.
        for (int32_t b = analysis.peakRegionStart[region]; b < analysis.peakRegionEnd[region]; ++b)
            sum += std::min (cap, analysis.magnitude[b]);
        return sum;
    };
    constexpr float kUncapped = std::numeric_limits<float>::infinity();

    bool marked[SalienceAnalysis::kRegionSlots] = {};
    float explained = 0.0f;
    int32_t explainedCount = 0;
    for (int32_t i = 0; i < peaks; ++i)
    {
        if (! (claimed[i] > 0.0f))
            continue;
        explained += regionSum (i, claimed[i]);
        // All claimed regions must be marked before the neighbour pass, or one could be counted as
        // unexplained too. Marking also counts a neighbour shared by two claims once.
        marked[i] = true;
        ++explainedCount;
    }

    float unexplained = 0.0f;
    int32_t neighbourCount = 0;
    const auto visit = [&] (int32_t region) {
        if (marked[region])
            return;
        unexplained += regionSum (region, kUncapped);
        marked[region] = true;
        ++neighbourCount;
    };
    for (int32_t j = 0; j < peaks; ++j)
    {
        if (! (claimed[j] > 0.0f))
            continue;
        for (int32_t i = j - 1; i >= std::max (0, j - kNeighbourhood); --i)
            visit (i);
        for (int32_t i = j + 1; i <= std::min (peaks - 1, j + kNeighbourhood); ++i)
            visit (i);
    }

    if (! (explained > 0.0f))
        return 0.0f;
    // Leaves before the division below when no neighbour was counted.
    if (! (unexplained > 0.0f))
        return 1.0f;
    const float meanExplained = explained / static_cast<float> (explainedCount);
    const float meanUnexplained = unexplained / static_cast<float> (neighbourCount);
    // Means of 6 and 2 give 0.75.
    return meanExplained / (meanExplained + meanUnexplained);
}
