/*
 * Turns one hop's spectrum into per-note harmonic tables and a list of candidate notes ordered by
 * strength. Analyse runs the steps in a fixed order, each reading member tables that earlier steps
 * filled: peak regions, masking, sharpening, salience map, harmonic levels, ranking. Envelope
 * values are worked out on request from running sums and kept until the next full analysis. A
 * silent hop that follows another with the same settings returns early and leaves those tables as
 * they are.
 */
#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include "trackers/recognition/analysis/Median.h"
#include "trackers/recognition/analysis/SalienceMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    // A window from bin - below to bin + above, both included, and the share its mean has in the
    // envelope.
    struct RunningMean
    {
        int32_t below;
        int32_t above;
        float weight;
    };

    // The windows span 19, 70 and 150 bins. The weights add up to 1, so a flat spectrum has an
    // envelope equal to its level.
    constexpr RunningMean kEnvelopeMeans[] = { { 9, 9, 0.5f }, { 34, 35, 0.25f }, { 74, 75, 0.25f } };

    // The only rates in the 48 kHz family; every other value selects the 44.1 kHz map.
    constexpr int32_t kLowest48kRate = 47801;
    constexpr int32_t kHighest48kRate = 48199;

    constexpr int32_t kAnalysisBins = SalienceAnalysis::kBinCount;

    // x to a whole power by squaring, in extended precision and rounded once: the same doubles as std::pow but for
    // a rare last bit, which the single-precision results never keep.
    double WholePower (double x, int32_t exponent) noexcept
    {
        // The exponent must not be negative, as it is read as unsigned. For 18, binary 10010, the
        // result takes in the base's 2nd and 16th powers; for 0 it stays 1.
        long double result = 1.0L;
        long double base = x;
        for (uint32_t e = static_cast<uint32_t> (exponent); e != 0; e >>= 1)
        {
            if ((e & 1u) != 0)
                result *= base;
            base *= base;
        }
        return static_cast<double> (result);
    }

    // The same steps for an exponent known when compiling, unrolled.
    template <uint32_t Exponent>
    long double WholePowerSteps (long double result, long double base) noexcept
    {
        if constexpr (Exponent == 0)
            return result;
        else
            return WholePowerSteps<(Exponent >> 1)> ((Exponent & 1u) != 0 ? result * base : result, base * base);
    }

    template <uint32_t Exponent>
    double WholePower (double x) noexcept
    {
        return static_cast<double> (WholePowerSteps<Exponent> (1.0L, x));
    }

    // Per note, what a candidate's strength is weighed by: eleven over its harmonics below 5 kHz, times a weight
    // that grows with the note.
    const std::array<double, SalienceAnalysis::kNoteCount> kCandidateWeights = [] {
        std::array<double, SalienceAnalysis::kNoteCount> weights {};
        for (int32_t n = SalienceAnalysis::kLowestNote; n <= SalienceAnalysis::kHighestNote; ++n)
        {
            // Note 40 comes to 82.4 Hz, has all eleven harmonics below 5 kHz and weighs 0.7. Note
            // 87 comes to 1244.5 Hz, has four and weighs 11 / 4 * 1.0 = 2.75.
            const double frequency = 6.875 * std::pow (2.0, (n + 3) / 12.0);
            const int32_t harmonicsBelow5k = std::min (SalienceAnalysis::kHarmonicCount,
                                                       static_cast<int32_t> (5000.0 / frequency));
            weights[static_cast<size_t> (n)] = static_cast<double> (SalienceAnalysis::kHarmonicCount) / harmonicsBelow5k
                                               * (0.7 + 0.3 * (n - 40) / 47.0);
        }
        return weights;
    }();

    template <typename Table>
    void Clear (Table& table) noexcept
    {
        // The table arrives by reference, so sizeof covers the whole array and not just a pointer.
        std::memset (&table, 0, sizeof (table));
    }
}

SalienceAnalysis::SalienceAnalysis()
{
    Clear (salience);
    Clear (fundamentalBin);
    binWidthHz = 0.0f;
    Clear (harmonicBin);
    Clear (harmonicLevel);
    Clear (clippedLevel);
    Clear (regionLevel);
    Clear (noteStrength);
    Clear (sharpened);
    Clear (magnitude);
    Clear (peakRegion);
    Clear (masked);
    Clear (envelope);
    Clear (magnitudePrefix);
    Clear (candidateStrength);
    Clear (harmonicSum);
    Clear (onsetScore);
    // Each reserve covers the most entries Analyse can push, so the lists do not reallocate during
    // a hop.
    candidates.reserve (kHighestNote - kLowestNote + 1);
    acceptedCandidates.reserve (kMaximumAccepted);
    peakBins.reserve (kRegionSlots);
    peakRegionStart.reserve (kRegionSlots);
    peakRegionEnd.reserve (kRegionSlots);
    leadingNote = 0;
    regionPeakTotal = 0.0f;
    Clear (noteMemo);
}

bool SalienceAnalysis::CompareCandidatesByStrength (const NoteStrength& a, const NoteStrength& b) noexcept
{
    // Strictly greater, as std::sort requires. The order of equally strong notes is unspecified.
    return a.strength > b.strength;
}

SalienceAnalysis::AnalyseResult SalienceAnalysis::Analyse (const float* spectrum, int32_t sampleRate,
                                                           int32_t exponent, float threshold)
{
    for (int32_t b = 0; b < kAnalysisBins; ++b)
    {
        const float value = spectrum[b];
        // NaN, infinite and negative inputs become 0, so the later steps see only finite
        // magnitudes of 0 or more.
        magnitude[b] = std::isfinite (value) && value > 0.0f ? std::sqrt (value) : 0.0f;
    }
    const bool silent = std::all_of (std::begin (magnitude), std::end (magnitude), [] (float m) { return m == 0.0f; });

    // Callers write only the memo and the onset scores between hops; the rest still holds the silent analysis.
    const Settings settings { sampleRate, exponent, threshold };
    Clear (noteMemo);
    Clear (onsetScore);
    if (silent && silentRecord && settings == silentSettings)
        return { sharpened, regionPeakTotal };
    // Recorded only after the test above, so the first silent hop after sound, or after a change
    // of settings, still runs in full and leaves the tables that later silent hops reuse.
    silentRecord = silent;
    silentSettings = settings;

    leadingNote = 0;
    Clear (candidateStrength);
    candidates.clear();
    acceptedCandidates.clear();

    // The envelope is read at a few harmonic bins a hop: only the sums it is worked out from are made here.
    magnitudePrefix[0] = 0.0;
    // Entry b holds the sum of all bins below b, so bins first to last add up to entry last + 1
    // minus entry first.
    for (int32_t b = 0; b < kAnalysisBins; ++b)
        magnitudePrefix[b + 1] = magnitudePrefix[b] + magnitude[b];
    std::fill (std::begin (envelope), std::end (envelope), kEnvelopeNotWorkedOut);

    // Masking and sharpening work on the regions found here. The salience map then takes the
    // sharpened spectrum, and FillHarmonicTables reads salience and fundamentalBin, so it has to
    // follow the map.
    FindPeaksAndRegions();
    MaskDominatedPeaks();
    Sharpen (exponent);

    if (sampleRate >= kLowest48kRate && sampleRate <= kHighest48kRate)
    {
        // 48000 / 8192; the other branch has 44100 / 8192.
        binWidthHz = 5.859375f;
        ComputeSalienceMap48000 (*this, sharpened);
    }
    else
    {
        binWidthHz = 5.383301f;
        ComputeSalienceMap44100 (*this, sharpened);
    }

    FillHarmonicTables();
    RankCandidates (threshold);

    for (int32_t n = kLowestNote; n <= kHighestNote; ++n)
    {
        float sum = 0.0f;
        for (int32_t k = 1; k <= kHarmonicCount; ++k)
            sum += sharpened[harmonicBin[n][k]];
        harmonicSum[n] = sum;
    }

    // Collects the strongest unmasked sharpened bin of each region; a region masked throughout
    // adds 0 to the total.
    float regionPeak[kRegionSlots] = {};
    for (int32_t b = 0; b < kAnalysisBins; ++b)
    {
        float& peak = regionPeak[peakRegion[b]];
        if (sharpened[b] > peak && masked[b] == 0.0f)
            peak = sharpened[b];
    }
    regionPeakTotal = 0.0f;
    for (const float peak : regionPeak)
        regionPeakTotal += peak;

    return { sharpened, regionPeakTotal };
}

float SalienceAnalysis::Envelope (int32_t bin) const noexcept
{
    // A reference into the cache: the sum builds up in place and later reads of this bin return
    // it. The method therefore writes although it is const, and must not run on two threads at
    // once for one object.
    float& value = envelope[bin];
    if (value != kEnvelopeNotWorkedOut)
        return value;
    value = 0.0f;
    for (const auto& mean : kEnvelopeMeans)
    {
        // Near the ends the window is cut, or moved inside.
        int32_t first = bin - mean.below;
        int32_t last = bin + mean.above;
        // With the 9 and 9 window, bin 5 averages the fifteen bins 0 to 14. At the high end the
        // window keeps its full width and stops at the last bin, which is why the division below
        // counts the bins actually covered.
        if (bin < mean.below)
            first = 0;
        else if (bin >= kAnalysisBins - mean.above)
        {
            first = kAnalysisBins - 1 - mean.below - mean.above;
            last = kAnalysisBins - 1;
        }
        const double sum = magnitudePrefix[last + 1] - magnitudePrefix[first];
        value += mean.weight * static_cast<float> (sum / (last - first + 1));
    }
    return value;
}

// A region starts just after the last valley before its peak and runs to the start of the next
// region, so the valley bin belongs to the lower one. Magnitudes 0, 3, 1, 4, 0 give peaks at bins
// 1 and 3, with regions starting at 0 and 3.
void SalienceAnalysis::FindPeaksAndRegions()
{
    peakBins.clear();
    peakRegionStart.clear();
    peakRegionEnd.clear();

    // Only the first 199 peaks are kept; the 200th is still needed for the end of the 199th region.
    const auto* m = magnitude;
    int32_t regionStart = 0;
    // The upper bound keeps m[i + 2] inside the array.
    for (int32_t i = 1; i <= kAnalysisBins - 3 && static_cast<int32_t> (peakBins.size()) < kRegionSlots; ++i)
    {
        if (m[i - 1] >= m[i] && m[i + 1] > m[i])
            regionStart = i + 1;
        // A top of two equal bins counts as a peak at its first bin; a top of three or more equal
        // bins is no peak.
        if (m[i] > m[i - 1] && (m[i] > m[i + 1] || (m[i] == m[i + 1] && m[i] > m[i + 2])))
        {
            peakRegionStart.push_back (regionStart);
            peakBins.push_back (i);
        }
    }
    for (size_t k = 1; k < peakRegionStart.size(); ++k)
        peakRegionEnd.push_back (peakRegionStart[k]);
    if (! peakRegionStart.empty())
        peakRegionEnd.push_back (kAnalysisBins);
    if (peakBins.size() > static_cast<size_t> (kMaximumPeaks))
    {
        peakBins.resize (kMaximumPeaks);
        peakRegionStart.resize (kMaximumPeaks);
        peakRegionEnd.resize (kMaximumPeaks);
    }

    // Bins outside the kept regions stay at 0, which is also the number of the first region. With
    // no peaks every bin reads 0, so a reader has to compare the number with the region count
    // before using the region's bounds.
    std::fill (std::begin (peakRegion), std::end (peakRegion), 0);
    for (size_t k = 0; k < peakBins.size(); ++k)
        std::fill (peakRegion + peakRegionStart[k], peakRegion + peakRegionEnd[k], static_cast<int32_t> (k));
}

// Each peak is compared with up to two neighbours on either side, and its pull fades with
// distance. A peak of 1.0 masks one of 0.4 at 8 bins, since 4 / 8 = 0.5, but not at 16 bins, where
// it reaches 0.25. Masking does not cancel the masked peak's own effect, so two close peaks can
// mask each other.
void SalienceAnalysis::MaskDominatedPeaks()
{
    std::fill (std::begin (masked), std::end (masked), 0.0f);
    const auto count = static_cast<int32_t> (peakBins.size());
    for (int32_t j = 0; j < count; ++j)
    {
        const float level = magnitude[peakBins[j]];
        for (const int32_t offset : { 1, -1, 2, -2 })
        {
            const int32_t q = j + offset;
            if (offset > 0 ? q >= count : q < 1)
                continue;
            const auto distance = static_cast<float> (std::abs (peakBins[q] - peakBins[j]));
            if (4.0f * level / distance > magnitude[peakBins[q]])
                std::fill (masked + peakRegionStart[q], masked + peakRegionEnd[q], 1.0f);
        }
    }
}

// Scales each bin by its ratio to the region's largest bin, raised to the exponent, so the largest
// keeps its magnitude and the flanks collapse. With exponent 8, a bin of 1 beside a largest of 2
// becomes 1 * 0.5^8, about 0.004.
void SalienceAnalysis::Sharpen (int32_t exponent)
{
    // Bins outside every region are not divided below, so for them the plain magnitude is what
    // gets raised.
    std::copy (std::begin (magnitude), std::end (magnitude), sharpened);
    for (size_t k = 0; k < peakBins.size(); ++k)
    {
        float* first = sharpened + peakRegionStart[k];
        float* last = sharpened + peakRegionEnd[k];
        // The largest bin need not be the peak, because a flat top of three equal bins can stand
        // higher in the same region. It is above 0, since a peak exceeds the bin before it.
        const float largest = *std::max_element (magnitude + peakRegionStart[k], magnitude + peakRegionEnd[k]);
        for (float* value = first; value != last; ++value)
            *value /= largest;
    }
    const auto raise = [this] (auto power) {
        for (int32_t b = 0; b < kAnalysisBins; ++b)
            sharpened[b] = static_cast<float> (magnitude[b] * power (static_cast<double> (sharpened[b])));
    };
    // The processors' exponents, unrolled.
    if (exponent == 8)
        raise (WholePower<8>);
    else if (exponent == 18)
        raise (WholePower<18>);
    else
        raise ([exponent] (double x) { return WholePower (x, exponent); });
}

// Works out, for each note, the bins of its harmonics, their sharpened levels, a clipped copy and
// one level per shared region, and sums the last into noteStrength.
void SalienceAnalysis::FillHarmonicTables()
{
    Clear (harmonicBin);
    Clear (harmonicLevel);
    Clear (clippedLevel);
    for (int32_t n = kLowestNote; n <= kHighestNote; ++n)
    {
        std::fill (std::begin (regionLevel[n]), std::end (regionLevel[n]), 0.0f);
        for (int32_t k = 1; k <= kHarmonicCount; ++k)
        {
            // Fundamentals are never negative, so truncation rounds down.
            const auto bin = static_cast<int32_t> (static_cast<float> (k) * fundamentalBin[n] + 0.5f);
            // 0 marks a harmonic beyond the last bin. The fractional fundamental is multiplied
            // before rounding, so the error does not grow with k: 15.3 puts harmonic 3 at bin 46,
            // not 45.
            harmonicBin[n][k] = bin <= kAnalysisBins - 1 ? bin : 0;
        }

        // A note without salience keeps the zeros set above and ends with strength 0.
        if (salience[n] > 0.0f)
        {
            const int32_t* bins = harmonicBin[n];
            float* levels = harmonicLevel[n];
            float* clipped = clippedLevel[n];
            for (int32_t k = 1; k <= kHarmonicCount; ++k)
                levels[k] = bins[k] != 0 ? sharpened[bins[k]] : 0.0f;

            const float first = levels[1], second = levels[2], third = levels[3];
            const float firstThree[] = { first, second, third };
            // Clipping to the median of the first three keeps one stray strong harmonic from
            // carrying the note: levels 0.2, 0.9, 0.3 become 0.2, 0.3, 0.3.
            const float median = Median (firstThree, 3);
            for (int32_t k = 1; k <= kHarmonicCount; ++k)
                if (bins[k] != 0)
                    clipped[k] = std::min (median, levels[k]);
            // A fundamental stronger than both is exempt from the clipping: with 0.9, 0.5, 0.2 the
            // median is 0.5, yet harmonic 1 keeps 0.9.
            if (first > second && first > third)
            {
                clipped[1] = first;
                if (second > third)
                    clipped[2] = second;
            }

            // Harmonics sharing a peak region all take the level of the highest of them.
            float byRegion[kRegionSlots];
            // Highest means the highest harmonic number, as later writes replace earlier ones. The
            // array can stay uninitialised because the second loop reads only slots this one
            // wrote.
            for (int32_t k = 1; k <= kHarmonicCount; ++k)
                if (bins[k] != 0)
                    byRegion[peakRegion[bins[k]]] = clipped[k];
            for (int32_t k = 1; k <= kHarmonicCount; ++k)
                if (bins[k] != 0)
                    regionLevel[n][k] = byRegion[peakRegion[bins[k]]];
        }

        float strength = 0.0f;
        for (int32_t k = 1; k <= kHarmonicCount && harmonicBin[n][k] != 0; ++k)
            strength += regionLevel[n][k];
        noteStrength[n] = strength;
    }
}

// Sorts the notes by strength, then walks the strongest few to choose the leading note and the
// accepted candidates.
void SalienceAnalysis::RankCandidates (float threshold)
{
    constexpr int32_t kNotes = kHighestNote - kLowestNote + 1;
    NoteStrength ranked[kNotes];
    for (int32_t i = 0; i < kNotes; ++i)
        ranked[i] = { kLowestNote + i, noteStrength[kLowestNote + i] };
    std::sort (std::begin (ranked), std::end (ranked), CompareCandidatesByStrength);
    for (const auto& entry : ranked)
    {
        if (entry.strength < 0.0f)
            continue;
        candidates.push_back ({ entry.strength, entry.note });
        candidateStrength[entry.note] = entry.strength;
    }
    if (candidates.empty())
        candidates.push_back ({ 0.0f, 40 });

    const auto examined = std::min<size_t> (kMaximumAccepted, candidates.size());
    for (size_t position = 0; position < examined; ++position)
    {
        const auto candidate = candidates[position];
        const int32_t n = candidate.note;
        // The weight decides acceptance only; the order and the stored strengths stay unweighted.
        const auto weighted = static_cast<float> (kCandidateWeights[static_cast<size_t> (n)] * noteStrength[n]);

        bool accepted;
        // While there is no leading note, the first three positions are confirmed before the
        // threshold is looked at, so a note can lead without being accepted. If none of them is
        // confirmed, leadingNote stays 0 and the remaining candidates take the other branch.
        if (leadingNote == 0 && position < 3)
        {
            if (! ConfirmNote (n))
                continue;
            leadingNote = n;
            accepted = weighted >= threshold;
        }
        else
        {
            // The threshold is tested first, so ConfirmNote runs only for notes strong enough to
            // be accepted.
            accepted = weighted >= threshold && ConfirmNote (n);
        }
        if (accepted)
            acceptedCandidates.push_back (candidate);
    }
}
