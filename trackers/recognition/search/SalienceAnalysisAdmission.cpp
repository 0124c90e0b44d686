/*
 * Decides whether a note may stand beside a set of other notes in the current spectrum. AdmitNote
 * runs a chain of tests, from simple level comparisons to the question of which note claims which
 * spectral peak, and the first failure rejects. The later tests work on a peak owner map that
 * holds, for a bin, 0 when it is free, the note when one harmonic claims its region and -1 when
 * several do. ExplainedRegionLevel serves the scoring of hypotheses instead, from the same
 * harmonic bins and regions.
 */
#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include <algorithm>
#include <bit>

namespace
{
    constexpr int32_t kAdmissionHarmonics = SalienceAnalysis::kHarmonicCount;
    constexpr int32_t kMaximumOwners = 12;

    int32_t HighestNote (NoteMask mask) noexcept
    {
        // The mask must hold a note. For 45 alone, bit 17, there are 46 leading zeros, and 28 + 63
        // - 46 gives 45.
        return kNoteMaskLowestNote + 63 - std::countl_zero (mask);
    }

    NoteMask NotesAbove (NoteMask mask, int32_t note) noexcept
    {
        if (note < kNoteMaskLowestNote)
            return mask;
        // For 91 the shift below would be by 64 bits, which the language leaves undefined.
        if (note >= kNoteMaskHighestNote)
            return 0;
        return mask & (~NoteMask { 0 } << (note - kNoteMaskLowestNote + 1));
    }

    // A note between chord tones: one a major third to a minor sixth below it, one as far above, at most an octave
    // apart.
    bool HasChordTonesAround (int32_t note, NoteMask others) noexcept
    {
        for (int32_t below = 4; below <= 8; ++below)
        {
            if (! HasNote (others, note - below))
                continue;
            // 45 between 40 and 50 qualifies with 5 below and 5 above. 44 between 40 and 47 does
            // not, as the 3 semitones above are fewer than 4.
            for (int32_t above = 4; above <= std::min (8, 12 - below); ++above)
                if (HasNote (others, note + above))
                    return true;
        }
        return false;
    }

    bool IsAccepted (const std::vector<SalienceCandidate>& accepted, int32_t note) noexcept
    {
        return std::any_of (accepted.begin(), accepted.end(),
                            [note] (const SalienceCandidate& candidate) { return candidate.note == note; });
    }
}

// The note indexes the per-note tables directly, so it must be a valid index; the searches pass
// others without the note itself. relaxed, used for plucking a held note again, skips the
// dominance shortcut and the onset test, and also gives up the exemptions of a chord's middle
// note.
bool SalienceAnalysis::AdmitNote (int32_t note, NoteMask others, bool relaxed)
{
    const int32_t n = note;

    // A clearly dominant lone note passes at once. A lone candidate compares with a missing second strength of 0.
    if (! relaxed && others == 0 && ! candidates.empty() && candidates[0].note == n)
    {
        const float second = candidates.size() > 1 ? candidates[1].strength : 0.0f;
        const float total = regionPeakTotal > 0.0f ? regionPeakTotal : 0.01f;
        // Strengths of 0.9 and 0.5 pass the first half, since 1.5 * 0.5 is 0.75. A note admitted
        // here skips every later test, the onset test included.
        if (candidates[0].strength > 1.5f * second && noteStrength[n] / total > 0.2f)
            return true;
    }

    bool chordMiddle = false;
    if (! relaxed)
    {
        if (onsetScore[n] < 0.05f)
            return false;
        // A middle note is spared the comparison with the others' harmonic sums and the
        // subharmonic test. Below 32 there is no room in the mask for a note four semitones lower.
        chordMiddle = CountBits64 (others) >= 2 && n >= 32 && HasChordTonesAround (n, others);
    }

    int32_t listed[6];
    const int32_t listedCount = ListNotes (others, listed, 6);
    if (! chordMiddle && listedCount > 0)
    {
        float weakest = harmonicSum[listed[0]];
        float strongest = harmonicSum[listed[0]];
        for (int32_t i = 1; i < listedCount; ++i)
        {
            weakest = harmonicSum[listed[i]] < weakest ? harmonicSum[listed[i]] : weakest;
            strongest = harmonicSum[listed[i]] > strongest ? harmonicSum[listed[i]] : strongest;
        }
        // With sums of 0.5 and 1.0 among the others the limits are 0.225 and 0.33, so the note
        // needs at least 0.33.
        if (harmonicSum[n] < 0.45f * weakest || harmonicSum[n] < 0.33f * strongest)
            return false;
    }

    const bool top = others == 0 || HighestNote (others) < n;
    // A verdict is 0 while untested, then 1 or -1. The check depends on the note and its position
    // but not on the other notes, so hypotheses can share the result for as long as the data it
    // reads stay the same. A middle note has a note above it, so it is never top as well.
    int32_t& verdict = noteMemo[top ? 1 : chordMiddle ? 2 : 0][n];
    if (verdict == 0)
        verdict = CheckNoteSpectrum (n, top, chordMiddle) ? 1 : -1;
    if (verdict < 0)
        return false;

    if (! chordMiddle)
    {
        int32_t owners[kMaximumOwners];
        const int32_t ownerCount = ListNotes (others | NoteBit (n), owners, kMaximumOwners);
        PeakOwnerMap owner;
        BuildPeakOwnerMap (owners, ownerCount, owner);
        const float subharmonic = SubharmonicRatio (n, owner);
        if (top)
        {
            // The lower notes tested here have harmonics that fall on those of n: an octave below,
            // the second harmonic lies on n itself, 19 semitones below, the third. Such a note has
            // to stand out more clearly to count as played.
            if (subharmonic < 1.1f)
                return false;
            if (HasNote (others, n - 1) && SemitoneBelowContrast (n) < 1.4f)
                return false;
            if (HasNote (others, n - 7) && TwoThirdsGridContrast (n) < 1.33f)
                return false;
            if (HasNote (others, n - 12) && HalfGridContrast (n) < 1.33f)
                return false;
            if (HasNote (others, n - 19) && ThirdGridContrast (n) < 1.33f)
                return false;
        }
        else if (subharmonic < 1.05f)
        {
            return false;
        }
    }

    const NoteMask semitoneNeighbours = NoteBit (n - 1) | NoteBit (n + 1);
    // With nothing but semitone neighbours around, the neighbour comparison alone decides.
    if (others != 0 && (others & ~semitoneNeighbours) == 0)
        return BeatsSemitoneNeighbours (n, others);

    // Only higher notes count as explaining the harmonics here. Without any the ratio is 1 and the
    // test passes.
    if (UnexplainedHarmonicRatio (NotesAbove (others, n), n) < 0.33f)
        return false;
    return BeatsSemitoneNeighbours (n, others);
}

void SalienceAnalysis::BuildPeakOwnerMap (const int32_t* notes, int32_t count, PeakOwnerMap& owner) const noexcept
{
    owner.fill (0);
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t note = notes[i];
        for (int32_t j = 1; j <= kAdmissionHarmonics; ++j)
        {
            const int32_t bin = harmonicBin[note][j];
            // A harmonic without a bin is passed over here, whereas the sums below stop at the
            // first one.
            if (bin == 0)
                continue;
            const int32_t region = peakRegion[bin];
            int32_t first = bin;
            while (first > 0 && peakRegion[first - 1] == region)
                --first;
            int32_t last = bin;
            while (last < kBinCount - 1 && peakRegion[last + 1] == region)
                ++last;
            // A region's run of bins is filled as a whole, so one bin tells whether it was claimed
            // before. A second claim gives -1 even when it comes from another harmonic of the same
            // note.
            const int32_t value = owner[bin] == 0 ? note : -1;
            std::fill (owner.begin() + first, owner.begin() + last + 1, value);
        }
    }
}

float SalienceAnalysis::ExplainedRegionLevel (const int32_t* notes, int32_t count,
                                              const float (&modelled)[kNoteCount][kHarmonicSlots]) const noexcept
{
    float perRegion[kRegionSlots] = {};
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t t = notes[i];
        for (int32_t j = 1; j <= kHarmonicCount && harmonicBin[t][j] != 0; ++j)
        {
            const int32_t b = harmonicBin[t][j];
            if (masked[b] > 0.0f)
                continue;
            // A claim is limited by the lowest of the three levels, so a model louder than the
            // spectrum earns nothing extra.
            const float v = std::min ({ clippedLevel[t][j], sharpened[b], modelled[t][j] });
            float& slot = perRegion[peakRegion[b]];
            // Claims of 0.4 and 0.3 on one region count as 0.4, not 0.7, so notes sharing a peak
            // are not rewarded twice.
            slot = std::max (slot, v);
        }
    }
    float sum = 0.0f;
    for (const float level : perRegion)
        sum += level;
    return sum;
}

float SalienceAnalysis::UnclaimedHarmonicSum (int32_t note, const PeakOwnerMap* owner) const noexcept
{
    // Semitone neighbours of the end notes may fall outside the tables.
    if (note < 0 || note >= kNoteCount)
        return 0.0f;
    float sum = 0.0f;
    for (int32_t j = 1; j <= kAdmissionHarmonics && harmonicBin[note][j] != 0; ++j)
        if (owner == nullptr || (*owner)[harmonicBin[note][j]] == 0)
            sum += harmonicLevel[note][j];
    return sum;
}

bool SalienceAnalysis::BeatsSemitoneNeighbours (int32_t note, NoteMask others) const noexcept
{
    int32_t owners[kMaximumOwners];
    const int32_t ownerCount = ListNotes (others, owners, kMaximumOwners);
    PeakOwnerMap owner;
    BuildPeakOwnerMap (owners, ownerCount, owner);

    // From here on a note that is not an accepted candidate fails, whatever its levels.
    if (! IsAccepted (acceptedCandidates, note))
        return false;
    const auto unclaimed = [&] (int32_t n) {
        // A note in others has claimed its own bins in the map, so all its harmonics are counted;
        // for other notes the claimed ones are left out.
        return UnclaimedHarmonicSum (n, HasNote (others, n) ? nullptr : &owner);
    };
    const float own = unclaimed (note);
    if (own <= 0.0f)
        return false;
    // A neighbour with an equal sum wins: 0.8 against 0.8 rejects the note.
    for (const int32_t neighbour : { note - 1, note + 1 })
        if (IsAccepted (acceptedCandidates, neighbour) && unclaimed (neighbour) >= own)
            return false;
    return true;
}

float SalienceAnalysis::UnexplainedHarmonicRatio (NoteMask notes, int32_t note) const noexcept
{
    if (notes == 0)
        return 1.0f;
    float perPeak[kRegionSlots] = {};
    int32_t listed[6];
    const int32_t count = ListNotes (notes, listed, 6);
    for (int32_t i = 0; i < count; ++i)
        AccumulateNote (perPeak, listed[i]);

    float explained = 0.0f;
    for (const float level : perPeak)
        explained = std::max (explained, level);

    float unexplained = 0.0f;
    for (int32_t j = 1; j <= kAdmissionHarmonics && harmonicBin[note][j] != 0; ++j)
    {
        const int32_t bin = harmonicBin[note][j];
        if (masked[bin] > 0.0f)
            continue;
        // The largest single remainder counts, not the sum. If the strongest explained peak is 0.8
        // and a harmonic at 0.7 has 0.4 explained, 0.3 remains and the ratio is 0.375, enough for
        // the limit of 0.33.
        unexplained = std::max (unexplained, regionLevel[note][j] - perPeak[peakRegion[bin]]);
    }
    return unexplained / explained;
}
