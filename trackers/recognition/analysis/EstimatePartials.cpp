/*
 * Shares the spectral peak regions out among the notes of a mask, then reads each note's harmonic
 * levels from its share. The first pass fills claimed and owner, and the second turns owner into
 * the two output tables, so every note must have made its claims before any level is read. The
 * analysis must already hold the magnitudes, harmonic bins and peak regions of the hop in
 * question.
 */
#include "trackers/recognition/analysis/EstimatePartials.h"

#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include <algorithm>
#include <bit>

namespace
{
    constexpr int32_t kHarmonics = SalienceAnalysis::kHarmonicCount;
    constexpr int32_t kBins = SalienceAnalysis::kBinCount;
    constexpr int32_t kMaximumNotes = 6;
    constexpr float kClaimFactor = 0.7f;
    constexpr float kLastHarmonicAnchor = 0.01f;
}

void EstimatePartials (const SalienceAnalysis& analysis, NoteMask noteMask, int32_t ownedBins[92][12],
                       float partials[92][12]) noexcept
{
    int32_t notes[kMaximumNotes];
    int32_t count = 0;
    for (NoteMask rest = noteMask; rest != 0 && count < kMaximumNotes; ++count)
    {
        // Takes the highest set bit first: for a mask of binary 101, bit 2 and then bit 0.
        const int32_t bit = 63 - std::countl_zero (rest);
        notes[count] = kNoteMaskLowestNote + bit;
        rest &= ~(NoteMask { 1 } << bit);
    }

    // Clearing comes before the early return, so an empty mask still leaves zeros in these rows.
    for (int32_t key = SalienceAnalysis::kLowestNote; key <= SalienceAnalysis::kHighestNote; ++key)
    {
        std::fill (ownedBins[key], ownedBins[key] + 12, 0);
        std::fill (partials[key], partials[key] + 12, 0.0f);
    }
    if (count == 0)
        return;

    const float* mag = analysis.magnitude;
    const auto regionCount = static_cast<int32_t> (analysis.peakBins.size());
    float claimed[kBins] = {};
    int32_t owner[kBins] = {};

    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t key = notes[i];
        for (int32_t h = 1; h <= kHarmonics; ++h)
        {
            const int32_t b = analysis.harmonicBin[key][h];
            if (b == 0)
                continue;
            const float level = mag[b];
            // A bin claimed at 0.6 passes on at level 0.9 (0.63) but not at 0.8 (0.56). A level of
            // 0 never claims.
            if (! (kClaimFactor * level > claimed[b]))
                continue;
            claimed[b] = level;
            const int32_t region = analysis.peakRegion[b];
            if (region >= regionCount)
                continue;
            for (int32_t o = analysis.peakRegionStart[region]; o < analysis.peakRegionEnd[region]; ++o)
            {
                claimed[o] = std::min (level, mag[o]);
                // An even harmonic raises the claim on the region but leaves its owner as it was.
                if (h % 2 == 1)
                    owner[o] = key;
            }
        }
    }

    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t key = notes[i];
        const int32_t* bins = analysis.harmonicBin[key];
        if (bins[1] != 0)
            ownedBins[key][1] = bins[1];
        for (int32_t h = 2; h <= kHarmonics; ++h)
            if (bins[h] != 0 && owner[bins[h]] == key)
                ownedBins[key][h] = bins[h];

        // Straight lines between owned harmonics; each unowned harmonic keeps the highest line over it.
        float envelope[12] = {};
        for (int32_t h = 1; h <= kHarmonics && bins[h] != 0; ++h)
        {
            if (h >= 2 && owner[bins[h]] != key)
                continue;
            const float from = mag[bins[h]];
            // This replaces what lines from lower harmonics left here, so an owned harmonic ends
            // at its own magnitude.
            envelope[h] = from;
            // The loop goes on past the first owned harmonic, so several lines can cross one gap.
            // From 0.8 at harmonic 1 to 0.2 at harmonic 4, harmonics 2 and 3 get 0.6 and 0.4.
            for (int32_t j = h + 1; j <= kHarmonics && bins[j] != 0; ++j)
            {
                float to;
                if (j == kHarmonics)
                    to = kLastHarmonicAnchor;
                else if (owner[bins[j]] == key)
                    to = mag[bins[j]];
                else
                    continue;
                envelope[j] = to;
                const auto span = static_cast<float> (j - h);
                for (int32_t between = h + 1; between < j; ++between)
                {
                    const auto steps = static_cast<float> (between - h);
                    const float line = from > to ? from - steps * (from - to) / span
                                                 : steps * (to - from) / span + from;
                    envelope[between] = std::max (envelope[between], line);
                }
            }
        }
        // Entry 0 and harmonics beyond the spectrum have bin 0, but their envelope is 0, so the
        // minimum is 0 too.
        for (int32_t h = 0; h <= kHarmonics; ++h)
            partials[key][h] = std::min (mag[bins[h]], envelope[h]);
    }
}
