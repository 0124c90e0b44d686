/*
 * Resets the per-key histories and tests them for a steady rise.
 */
#include "trackers/recognition/analysis/TemporalTracking.h"

#include <algorithm>
#include <initializer_list>

TemporalTracking::TemporalTracking()
{
    onsetList.reserve (KeyHistory::kKeys);
}

void TemporalTracking::Clear() noexcept
{
    for (auto* history : { &levelSums, &rootSums, &spectrumSums, &sharpenedSums })
        history->Clear();
    std::fill (std::begin (attackMarks), std::end (attackMarks), 0);
    std::fill (std::begin (onsetMarks), std::end (onsetMarks), 0);
    // Keeps the reserved capacity, so later hops still need no allocation.
    onsetList.clear();
}

// Reads back to lag + 3. Three steps of just over 1 % compound to about 3 %, so the 10 % condition
// demands more than the steps alone.
bool TemporalTracking::RisingAt (int32_t key, int32_t lag) const noexcept
{
    const auto level = [&] (int32_t t) { return levelSums.At (key, lag + t); };
    const auto root = [&] (int32_t t) { return rootSums.At (key, lag + t); };
    return root (0) / root (3) > 1.1f && root (0) / root (1) > 1.01f && root (1) / root (2) > 1.01f
           && root (2) / root (3) > 1.01f && level (0) / level (1) > 1.01f && level (1) / level (2) > 1.01f
           && level (2) / level (3) > 1.01f;
}
