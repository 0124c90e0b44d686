/*
 * Decides whether the spectrum supports a candidate note, through a chain of tests that returns
 * false at the first failure. Direct harmonic comparisons come first, then a count of harmonics
 * rising above the envelope, then comb ratios against lower fundamentals, and last the grid
 * contrasts. The later limits depend on the note's role: top is strictest, chordMiddle loosest,
 * and top wins when both are set.
 */
#include "trackers/recognition/analysis/Median.h"
#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t kSpectralTestBins = SalienceAnalysis::kBinCount;
    constexpr int32_t kSpectralTestHarmonics = SalienceAnalysis::kHarmonicCount;
    constexpr int32_t kRatios = 5;
    constexpr float kRatioCap = 10.0f;

    // The magnitudes at h·spacing for h = first .. last; positions past the spectrum drop out.
    float CombSum (const float* magnitude, float spacing, int32_t first, int32_t last) noexcept
    {
        float sum = 0.0f;
        for (int32_t h = first; h <= last; ++h)
        {
            // Adding 0.5 before the floor picks the nearest bin: spacing 10.3 and h = 3 give 30.9,
            // so bin 31 is read.
            const auto bin = static_cast<int32_t> (std::floor (static_cast<float> (h) * spacing + 0.5f));
            if (bin <= kSpectralTestBins - 1)
                sum += magnitude[bin];
        }
        return sum;
    }

    float Product (const float* values) noexcept
    {
        float product = 1.0f;
        for (int32_t k = 0; k < kRatios; ++k)
            product *= values[k];
        return product;
    }
}

bool SalienceAnalysis::CheckNoteSpectrum (int32_t note, bool top, bool chordMiddle) const noexcept
{
    const int32_t* h = harmonicBin[note];
    const auto s = [&] (int32_t k) { return sharpened[h[k]]; };
    const auto m = [&] (int32_t k) { return magnitude[h[k]]; };

    if (0.5f * std::max (s (2), s (3)) > s (1) + s (5) + s (7))
        return false;
    // Strong harmonics 6, 8 and 10 around weak 7 and 9 are what a note an octave higher leaves
    // behind.
    if (std::min (m (2), m (3)) > 2.0f * m (1) && std::min (m (6), m (8)) > 1.2f * m (7)
        && std::min (m (8), m (10)) > 1.2f * m (9))
        return false;

    int32_t up = 0;
    int32_t down = 0;
    float best = 0.0f;
    for (int32_t j = 1; j <= kSpectralTestHarmonics && h[j] != 0; ++j)
    {
        const float level = clippedLevel[note][j];
        const float floor = Envelope (h[j]);
        if (floor > 0.0f)
        {
            const float rise = level / floor;
            if (rise > 1.0f)
                ++up;
            else
                ++down;
            best = std::max (best, rise);
        }
        else if (level > 0.0f)
        {
            // Without an envelope there is no ratio, so this counts as a rise but cannot lift
            // best.
            ++up;
        }
        else
        {
            ++down;
        }
        // The integer division matters: 4 up and 1 down stop the loop, 3 up and 1 down do not.
        if (best > 1.2f && up >= 2 && up / 2 > down)
            break;
    }
    // With no harmonic listed best is still 0, so this return also keeps the next test from
    // dividing 0 by 0.
    if (! (best > 1.2f))
        return false;
    if (! (2.0f * static_cast<float> (up) / static_cast<float> (up + down) > 0.7f))
        return false;

    if (note < 73 && ! (OctaveTwelfthRatio (note) > 0.9f))
        return false;

    // The comb of the note's harmonics against combs at half and a third of its fundamental: near 2 and 3 for a
    // clean note, falling towards 1 when the true fundamental lies an octave or a twelfth lower.
    const float x = FundamentalBinOf (note);
    float a[kRatios];
    float b[kRatios];
    for (int32_t k = 1; k <= kRatios; ++k)
    {
        const float own = CombSum (magnitude, x, k, kSpectralTestHarmonics);
        // With the cap as its first argument, std::min yields the cap even when an empty comb
        // makes the quotient infinite or NaN. Below note 52 the cap is set outright, which passes
        // every later limit on a.
        a[k - 1] = note >= 52 ? std::min (kRatioCap, own / (CombSum (magnitude, x * 0.5f, 2 * k - 1, 22) * 0.5f))
                              : kRatioCap;
        b[k - 1] = note >= 59 ? std::min (kRatioCap, own / (CombSum (magnitude, x / 3.0f, 3 * k - 1, 34) / 3.0f))
                              : kRatioCap;
    }
    const float medianA = Median (a, kRatios);
    const float medianB = Median (b, kRatios);
    const float productA = Product (a);
    const float productB = Product (b);

    if (top)
    {
        if (medianA < 1.0f || medianB < 1.0f || a[0] < 1.02f || a[1] < 1.03f)
            return false;
        // Catches ratios that are each barely good enough: five of 1.03 clear the limits above,
        // but their product is 1.159.
        if (productA < 1.2f)
            return false;
        if (b[0] < 1.05f || b[1] < 1.05f)
            return false;
        if (productB < 1.2f)
            return false;
        if (AddedNoteGain (note, 7) < 0.1f || AddedNoteGain (note, 12) < 0.15f || AddedNoteGain (note, 19) < 0.15f)
            return false;
        if (SemitoneBelowContrast (note) < 1.1f || SemitoneAboveContrast (note) < 1.1f)
            return false;
        return ! (TwoThirdsGridContrast (note) < 1.2f || HalfGridContrast (note) < 1.2f
                  || ThirdGridContrast (note) < 1.2f);
    }

    if (chordMiddle)
    {
        if (medianA < 0.95f || medianB < 0.95f)
            return false;
    }
    else
    {
        if (medianA < 0.95f || medianB < 0.95f || a[0] < 1.01f || a[1] < 1.02f)
            return false;
        if (productA < 1.2f)
            return false;
        if (b[0] < 1.03f || b[1] < 1.03f)
            return false;
        if (productB < 1.2f)
            return false;
    }
    return ! (TwoThirdsGridContrast (note) < 1.1f || HalfGridContrast (note) < 1.1f
              || ThirdGridContrast (note) < 1.1f);
}
