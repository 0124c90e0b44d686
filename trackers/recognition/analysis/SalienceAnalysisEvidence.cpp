/*
 * Scores how well a note fits the analysed hop, reading the tables that Analyse must have filled
 * beforehand. The contrast and ratio functions compare spectrum levels at a note's harmonics with
 * levels where a competing note would put its own, starting from the fundamental that
 * FundamentalBinOf derives. ConfirmNote chains several of them into one verdict, cheapest evidence
 * first. The Accumulate functions instead add up peak levels in a per-region array owned by the
 * caller, on which AddedNoteGain builds. The record stays unchanged except for the envelope values
 * that Envelope works out on first read.
 */
#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include "trackers/recognition/analysis/Median.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace
{
    constexpr int32_t kEvidenceBins = SalienceAnalysis::kBinCount;
    // Harmonics are numbered from 1, so loops run to this value inclusive and slot 0 of the
    // twelve-slot tables is skipped.
    constexpr int32_t kEvidenceHarmonics = SalienceAnalysis::kHarmonicCount;
    constexpr double kSemitone = 1.05946309436;

    // Halves round upwards: 2.5 gives 3.
    int32_t Nearest (float value) noexcept
    {
        return static_cast<int32_t> (std::floor (value + 0.5f));
    }

    int32_t NearestDouble (double value) noexcept
    {
        return static_cast<int32_t> (std::floor (value + 0.5));
    }

    bool InSpectrum (int32_t bin) noexcept
    {
        return bin >= 0 && bin < kEvidenceBins;
    }

    // Sums every slot, claimed or not, so the array must start zeroed.
    float RegionTotal (const float* perPeak) noexcept
    {
        return std::accumulate (perPeak, perPeak + SalienceAnalysis::kRegionSlots, 0.0f);
    }
}

// Starts from the highest harmonic present because dividing by k shrinks a bin's rounding error:
// bin 223 at harmonic 11 gives 20.27, where harmonic 1 could only give a whole bin. Returns 0 when
// the note has no harmonic, which makes the contrast loops skip every position.
float SalienceAnalysis::FundamentalBinOf (int32_t note) const noexcept
{
    for (int32_t k = kEvidenceHarmonics; k >= 1; --k)
        if (harmonicBin[note][k] > 0)
            return static_cast<float> (harmonicBin[note][k]) / static_cast<float> (k);
    return 0.0f;
}

// Median ratio of the level at each harmonic to the level a semitone lower. With a fundamental at
// bin 20, harmonic 3 compares bin 60 with bin 57 (60 / 1.0595 = 56.6). Harmonics 1 and 2 are left
// out, as a semitone spans the fewest bins there.
float SalienceAnalysis::SemitoneBelowContrast (int32_t note) const noexcept
{
    const float x = FundamentalBinOf (note);
    float ratios[kEvidenceHarmonics];
    int32_t count = 0;
    for (int32_t h = 3; h <= kEvidenceHarmonics; ++h)
    {
        const float position = static_cast<float> (h) * x;
        const int32_t at = Nearest (position);
        const int32_t below = NearestDouble (position / kSemitone);
        if (below >= 1 && at <= kEvidenceBins - 1)
            ratios[count++] = magnitude[at] / magnitude[below];
    }
    return Median (ratios, count);
}

float SalienceAnalysis::SemitoneAboveContrast (int32_t note) const noexcept
{
    const float x = FundamentalBinOf (note);
    float ratios[kEvidenceHarmonics];
    int32_t count = 0;
    for (int32_t h = 3; h <= kEvidenceHarmonics; ++h)
    {
        const float position = static_cast<float> (h) * x;
        const int32_t at = Nearest (position);
        const int32_t above = NearestDouble (position * kSemitone);
        if (at >= 1 && above <= kEvidenceBins - 1)
            ratios[count++] = magnitude[at] / magnitude[above];
    }
    return Median (ratios, count);
}

// Each harmonic j·x against the grid points (step·j ∓ 1)·spacing on either side of it, where a fundamental at a
// fraction of x would put its other harmonics.
float SalienceAnalysis::GridContrast (int32_t note, float spacing, float step) const noexcept
{
    const float x = FundamentalBinOf (note);
    float ratios[2 * kEvidenceHarmonics];
    int32_t count = 0;
    for (int32_t j = 1; j <= kEvidenceHarmonics; ++j)
    {
        const int32_t at = Nearest (static_cast<float> (j) * x);
        if (at < 1 || at > kEvidenceBins - 1)
            continue;
        // The centre is the harmonic's own place on the grid, so low and high lie one spacing to
        // either side of it. For x = 30 and j = 1, the two-thirds grid (spacing 20, step 1.5)
        // compares bin 30 with bins 10 and 50, the half grid with 15 and 45, the third grid with
        // 20 and 40.
        const float centre = step * static_cast<float> (j);
        const int32_t low = Nearest ((centre - 1.0f) * spacing);
        const int32_t high = Nearest ((centre + 1.0f) * spacing);
        if (low >= 1 && low <= kEvidenceBins - 1)
            ratios[count++] = magnitude[at] / magnitude[low];
        // Needs no lower bound: high is never below the harmonic's bin, which is already at least
        // 1.
        if (high <= kEvidenceBins - 1)
            ratios[count++] = magnitude[at] / magnitude[high];
    }
    return Median (ratios, count);
}

float SalienceAnalysis::TwoThirdsGridContrast (int32_t note) const noexcept
{
    const float x = FundamentalBinOf (note);
    return GridContrast (note, (x + x) / 3.0f, 1.5f);
}

float SalienceAnalysis::HalfGridContrast (int32_t note) const noexcept
{
    return GridContrast (note, 0.5f * FundamentalBinOf (note), 2.0f);
}

float SalienceAnalysis::ThirdGridContrast (int32_t note) const noexcept
{
    return GridContrast (note, FundamentalBinOf (note) / 3.0f, 3.0f);
}

float SalienceAnalysis::SubharmonicRatio (int32_t note, const PeakOwnerMap& binOwner) const noexcept
{
    constexpr float kNone = 10.0f;
    if (note < 52)
        return kNone;

    // The spectrum at the note's harmonics that it owns, against the points half-way (or a third of the way)
    // between them where a fundamental an octave (or a twelfth) lower would have harmonics too.
    const auto ratio = [&] (float spacing, int32_t divisions) {
        float atHarmonics = 0.0f;
        float between = 0.0f;
        bool counted = false;
        for (int32_t k = 1; k <= kEvidenceHarmonics; ++k)
        {
            const int32_t low = Nearest (static_cast<float> (divisions * k - 1) * spacing);
            const int32_t middle = Nearest (static_cast<float> (divisions * k) * spacing);
            const int32_t high = Nearest (static_cast<float> (divisions * k + 1) * spacing);
            // The range test must come first: it also keeps middle inside binOwner.
            if (low < 1 || high > kEvidenceBins - 1 || binOwner[middle] != note)
                continue;
            atHarmonics += magnitude[middle];
            between += 0.5f * (magnitude[low] + magnitude[high]);
            counted = true;
        }
        return counted ? atHarmonics / between : kNone;
    };

    const float x = FundamentalBinOf (note);
    const float half = ratio (0.5f * x, 2);
    // A twelfth is 19 semitones and an octave 12, so the limits 59 and 52 both keep the supposed
    // lower fundamental at note 40 or above. A check that is not made yields 10, which leaves the
    // decision to the other one whenever that is lower.
    const float third = note >= 59 ? ratio (x / 3.0f, 3) : kNone;
    return std::min (half, third);
}

float SalienceAnalysis::OctaveTwelfthRatio (int32_t note) const noexcept
{
    // The table below reaches 19 semitones up, and 72 + 19 = 91 is the last note with entries.
    if (note > 72)
        return 1.0f;
    float own = 0.0f;
    for (int32_t k = 1; k <= kEvidenceHarmonics; ++k)
        own += magnitude[harmonicBin[note][k]];

    struct Term
    {
        int32_t above;
        int32_t harmonic;
    };
    // Harmonic h of the octave falls on harmonic 2h of the note, and harmonic h of the twelfth on
    // 3h. The terms therefore stand for harmonics 2, 3, 4, 6, 8, 9, 10, 12, 14, 15 and 16, each
    // once; { 19, 2 } would repeat harmonic 6.
    static constexpr Term kTerms[] = { { 12, 1 }, { 19, 1 }, { 12, 2 }, { 12, 3 }, { 12, 4 }, { 19, 3 },
                                       { 12, 5 }, { 12, 6 }, { 12, 7 }, { 19, 5 }, { 12, 8 } };
    float related = 0.0f;
    for (const auto& term : kTerms)
        related += magnitude[harmonicBin[note + term.above][term.harmonic]];
    return own / related;
}

float SalienceAnalysis::HarmonicDipRatio (int32_t note, NoteMask mask) const noexcept
{
    int32_t others[6];
    const int32_t otherCount = ListNotes (mask, others, 6);
    const int32_t* bins = harmonicBin[note];

    int32_t dips = 0;
    int32_t regular = 0;
    for (int32_t k = 1; k <= kEvidenceHarmonics; ++k)
    {
        if (bins[k] == 0)
            continue;
        float neighbours;
        if (k == 1)
            neighbours = std::min (sharpened[bins[2]], sharpened[bins[3]]);
        else if (k == kEvidenceHarmonics)
            neighbours = sharpened[bins[10]];
        else
            neighbours = std::min (sharpened[bins[k - 1]], sharpened[bins[k + 1]]);

        // A harmonic is a dip only when the weaker of its neighbours is more than twice as strong;
        // exactly twice still counts as regular.
        if (! (neighbours > 2.0f * sharpened[bins[k]]))
        {
            ++regular;
            continue;
        }

        // A dip near a harmonic of another sounding note is explained by that note.
        bool explained = false;
        for (int32_t i = 0; i < otherCount && ! explained; ++i)
        {
            const int32_t other = others[i];
            if (other == note)
                continue;
            // Starts beyond any real distance, so a note without harmonics explains nothing.
            int32_t distance = kEvidenceBins;
            for (int32_t j = 1; j <= kEvidenceHarmonics; ++j)
                if (harmonicBin[other][j] != 0)
                    distance = std::min (distance, std::abs (harmonicBin[other][j] - bins[k]));
            explained = distance < 10;
        }
        if (! explained)
            ++dips;
    }
    // Eight regular harmonics and two unexplained dips give 8 / 4 = 2. Explained dips count on
    // neither side.
    return static_cast<float> (regular) / static_cast<float> (2 * dips);
}

bool SalienceAnalysis::ConfirmNote (int32_t note) const noexcept
{
    const int32_t* bins = harmonicBin[note];
    int32_t up = 0;
    int32_t flat = 0;
    float best = 0.0f;
    bool stoppedEarly = false;
    for (int32_t k = 1; k <= kEvidenceHarmonics && bins[k] != 0; ++k)
    {
        const float level = clippedLevel[note][k];
        const float floor = Envelope (bins[k]);
        if (floor > 0.0f)
        {
            const float rise = level / floor;
            best = std::max (best, rise);
            if (rise > 1.05f)
                ++up;
            else
                ++flat;
        }
        else if (level > 0.0f)
        {
            // Without a floor there is no rise to measure, so the harmonic counts as up but leaves
            // best alone; such harmonics cannot confirm a note by themselves.
            ++up;
        }
        else
        {
            ++flat;
        }
        // Stops as soon as the evidence is clear, which spares working out further envelope
        // values. The halving is an integer division: 2 up and 0 flat stop here, 3 up and 1 flat
        // do not, 4 up and 1 flat do.
        if (best > 1.2f && up >= 2 && up / 2 > flat)
        {
            stoppedEarly = true;
            break;
        }
    }
    if (! stoppedEarly && ! (best > 1.2f))
        return false;
    // Passes when more than 35 % of the counted harmonics are up: 4 of 11 give 0.73, 3 of 11 only
    // 0.55. The sum cannot be 0, because a note without harmonics has already failed on best.
    if (! (2.0f * static_cast<float> (up) / static_cast<float> (up + flat) > 0.7f))
        return false;

    if (! (TwoThirdsGridContrast (note) > 1.0f) || ! (HalfGridContrast (note) > 1.0f)
        || ! (ThirdGridContrast (note) > 1.0f))
        return false;

    const auto s = [&] (int32_t k) { return sharpened[bins[k]]; };
    if (0.5f * std::max (s (2), s (3)) > s (1) + s (5) + s (7))
        return false;

    const auto m = [&] (int32_t k) { return magnitude[bins[k]]; };
    // Rejects a weak first harmonic combined with harmonics 7 and 9 that both sink below their
    // even neighbours. All three conditions must hold.
    if (std::min (m (2), m (3)) > 2.0f * m (1) && std::min (m (6), m (8)) > 1.2f * m (7)
        && std::min (m (8), m (10)) > 1.2f * m (9))
        return false;

    return OctaveTwelfthRatio (note) > 0.9f;
}

void SalienceAnalysis::AccumulateNote (float* perPeak, int32_t note) const noexcept
{
    if (note < 0 || note >= kNoteCount)
        return;
    for (int32_t k = 1; k <= kEvidenceHarmonics && harmonicBin[note][k] != 0; ++k)
    {
        const int32_t bin = harmonicBin[note][k];
        if (masked[bin] > 0.0f)
            continue;
        float& slot = perPeak[peakRegion[bin]];
        // Keeps the larger claim instead of adding, so harmonics or notes that share a peak region
        // count once.
        slot = std::max (slot, regionLevel[note][k]);
    }
}

void SalienceAnalysis::AccumulateNotes (float* perPeak, NoteMask mask) const noexcept
{
    const int32_t count = CountBits64 (mask);
    // Outside one to six notes perPeak is left untouched, which also keeps the list within its
    // array.
    if (count < 1 || count > 6)
        return;
    int32_t notes[6];
    ListNotes (mask, notes, 6);
    for (int32_t i = 0; i < count; ++i)
        AccumulateNote (perPeak, notes[i]);
}

float SalienceAnalysis::AddedNoteGain (int32_t note, int32_t interval) const noexcept
{
    float perPeak[kRegionSlots] = {};
    AccumulateNote (perPeak, note - interval);
    const float lower = RegionTotal (perPeak);
    if (! (lower > 0.0f))
        return 1.0f;
    // Accumulates on top of the lower note's claims, so only what the upper note adds counts: a
    // total rising from 10 to 12.5 gives 0.25. If the lower note claims nothing, or lies outside
    // the tables, the result is 1.
    AccumulateNote (perPeak, note);
    return (RegionTotal (perPeak) - lower) / lower;
}

bool SalienceAnalysis::HasHarmonicShape (int32_t bin) const noexcept
{
    if (! InSpectrum (bin) || masked[bin] != 0.0f)
        return false;
    const auto s = [&] (int32_t offset) {
        const int32_t at = bin + offset;
        return InSpectrum (at) ? sharpened[at] : 0.0f;
    };
    // The comparisons admit equality, so a plateau passes. Levels 2, 5, 3, 1 from one bin below
    // upwards pass as a peak.
    const bool fallsAbove = s (0) >= s (1) && (s (-1) >= s (0) || s (1) >= s (2));
    const bool fallsBelow = s (-1) >= s (0) && s (-2) >= s (-1);
    return fallsAbove || fallsBelow;
}
