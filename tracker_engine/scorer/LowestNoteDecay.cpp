/*
 * Detects that the fundamental of the lowest held note has died away and turns a run of such
 * verdicts into a withdrawal. The check fits the note's frequency, jointly with partials just
 * above it, to three windows of the capture ring and compares the amplitudes; it leaves the scorer
 * unchanged. The counter update takes that verdict and writes the hold counts, the admission and
 * the release mark.
 */
#include "tracker_engine/scorer/LowestNoteDecay.h"

#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/scorer/InterferenceList.h"

#include <algorithm>
#include <array>
#include <cmath>

bool CheckLowestNoteDecay (const LearnedAdmissionScorer& s, int32_t activeCount, int32_t lowest) noexcept
{
    if (activeCount < 2 || lowest < 0)
        return false;
    const auto& c = s.configuration;
    const double rate = c.sampleRate;
    const uint64_t now = s.sampleCount;
    const auto& note = s.slots[static_cast<size_t> (lowest)];
    if (note.hasCloseNeighbour || ! (static_cast<double> (now - note.pitchMovedAt) > 0.072 * rate)
        || ! (static_cast<double> (now - note.firstSeenAt) > 0.08 * rate)
        || ! (s.pitchScores.admission[static_cast<size_t> (lowest)] < 0.93f))
        return false;

    const double target = PitchFrequency (note.pitch);
    const double lobe = 2.0 * rate / s.fitWindow.length;
    std::array<GapPair, 128> pairs;
    int32_t pairCount = 0;
    for (int32_t m = c.lowestNote; m <= c.highestNote; ++m)
    {
        const auto& slot = s.slots[static_cast<size_t> (m)];
        if (slot.noteKey == 0)
            continue;
        const double g = PitchFrequency (slot.pitch);
        // The lowest note starts at its second partial because its first is the target itself,
        // which would enter the list with a gap of 0.
        for (int32_t k = m == lowest ? 2 : 1; k <= 12; ++k)
        {
            const double gap = k * g - target;
            if (gap >= 0.0 && gap < lobe && pairCount < static_cast<int32_t> (pairs.size()))
                pairs[static_cast<size_t> (pairCount++)] = { gap, k * g };
        }
    }
    SortGapPairs (pairs.data(), pairs.data() + pairCount);
    // Too many partials in the lobe, or one within 35 Hz, leaves the note unjudged, which callers
    // see as no decay.
    if (pairCount > 2 || (pairCount > 0 && pairs[0].gap <= 35.0))
        return false;
    ReferenceFrequencyList list;
    BuildReferenceList (list, target, pairs.data(), pairCount);

    const auto ring = s.CaptureRing();
    std::array<SinusoidFitResult, 3> fits;
    const std::array<int32_t, 3> delays { 0, static_cast<int32_t> (std::llround (0.024 * rate)),
                                          static_cast<int32_t> (std::llround (0.048 * rate)) };
    for (size_t w = 0; w < fits.size(); ++w)
    {
        FitSinusoidsLeastSquares (fits[w], s.fitWindow, ring, list.frequencies.data(), list.count, delays[w]);
        if (! fits[w].ok)
            return false;
    }
    // Index 0 is the newest window. With a2 = 1.0 and a1 = 0.4, a0 has to lie below both 0.18 and
    // 0.14.
    const double a0 = fits[0].amplitude, a1 = fits[1].amplitude, a2 = fits[2].amplitude;
    return a2 > 3.0f * s.levelFloor && a2 > 0.25 * std::sqrt (fits[2].energy) && 0.18 * a2 > a0 && 0.35 * a1 > a0;
}

void UpdateDecayHoldCounters (LearnedAdmissionScorer& s, bool verdict, int32_t lowest) noexcept
{
    const auto& c = s.configuration;
    const auto limit = static_cast<int32_t> (std::ceil (0.02 * c.sampleRate / c.hopSize));
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        auto& count = s.decayHoldCount[static_cast<size_t> (p)];
        // The count stops at limit + 1. At 48 kHz and a hop of 128, 7.5 rounds up to a limit of 8,
        // so the ninth verdict in a row is the first to act.
        count = verdict && p == lowest ? std::min (count, limit) + 1 : 0;
    }
    if (lowest >= 0 && s.decayHoldCount[static_cast<size_t> (lowest)] > limit)
    {
        s.pitchScores.admitted[static_cast<size_t> (lowest)] = false;
        s.fastRelease[static_cast<size_t> (lowest)] = true;
    }
}
