/*
 * Decides which nearby partials a sinusoid fit has to model along with a target harmonic, or that
 * the harmonic is too crowded to fit. BuildReferenceFrequencyList gathers candidates from the
 * other notes and from the note itself, sorts them by distance and hands them to
 * BuildReferenceList, which merges near-duplicates and enforces the limit of two. After a false
 * result the list is not to be used, as it may be empty or cut short.
 */
#include "tracker_engine/scorer/InterferenceList.h"

#include "tracker_engine/scorer/LogSpectrumState.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t kMaxPairs = 128;
    constexpr double kTooCloseHz = 35.0;
    constexpr double kSamePartialHz = 2.0;
}

void SortGapPairs (GapPair* first, GapPair* last) noexcept
{
    std::sort (first, last, [] (const GapPair& a, const GapPair& b)
               { return a.gap < b.gap || (a.gap == b.gap && a.frequency < b.frequency); });
}

bool BuildReferenceFrequencyList (ReferenceFrequencyList& list, const ProjectionWindow& window, double fundamental,
                                  int32_t harmonic, const float* otherPitches, int32_t otherCount) noexcept
{
    const double target = harmonic * fundamental;
    // Half the main lobe of a Hann window, in Hz: a rate of 6000 and 240 samples give 50.
    const double lobe = 2.0 * window.rate / window.length;
    std::array<GapPair, kMaxPairs> pairs;
    int32_t pairCount = 0;
    const auto add = [&] (double gap, double frequency)
    {
        if (pairCount < kMaxPairs)
            pairs[static_cast<size_t> (pairCount++)] = { gap, frequency };
    };
    for (int32_t i = 0; i < otherCount; ++i)
    {
        const double g = PitchFrequency (otherPitches[i]);
        for (int32_t k = 1; k <= 12; ++k)
        {
            const double gap = std::abs (k * g - target);
            if (gap < kTooCloseHz)
                return false;
            if (gap < lobe)
                add (gap, k * g);
        }
    }
    for (int32_t k = 1; k <= 8; ++k)
    {
        const double gap = std::abs (k * fundamental - target);
        // The harmonic itself has gap 0 and must be left out, or the target would be modelled
        // twice.
        if (k != harmonic && gap < lobe)
            add (gap, k * fundamental);
    }

    SortGapPairs (pairs.data(), pairs.data() + pairCount);
    return BuildReferenceList (list, target, pairs.data(), pairCount);
}

bool BuildReferenceList (ReferenceFrequencyList& list, double target, const GapPair* pairs, int32_t pairCount) noexcept
{
    list = {};
    list.frequencies[0] = target;
    list.count = 1;
    for (int32_t i = 0; i < pairCount; ++i)
    {
        const double frequency = pairs[i].frequency;
        bool duplicate = false;
        // Starts at 1 because slot 0 is the target, which is not a merging partner. Frequencies
        // are compared, not gaps, so partials 40 Hz above and 40 Hz below the target stay
        // distinct.
        for (int32_t j = 1; j < list.count; ++j)
            duplicate = duplicate || std::abs (frequency - list.frequencies[static_cast<size_t> (j)]) < kSamePartialHz;
        if (duplicate)
            continue;
        // Tested after the duplicate check, so a repeat of a listed partial does not fail a full
        // list.
        if (list.count == 3)
            return false;
        list.frequencies[static_cast<size_t> (list.count++)] = frequency;
    }
    return true;
}
