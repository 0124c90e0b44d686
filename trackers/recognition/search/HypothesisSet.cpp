/*
 * Scores candidate note sets for a hop and keeps at most one entry per set. A candidate is built
 * in the first free slot, entries[count], and becomes an entry only when count advances or when it
 * is copied over a weaker entry with the same notes. Evaluate calls itself in two cases: to retry
 * without a note that is too weak, and to try a note as struck again. Best then picks among the
 * entries.
 */
#include "trackers/recognition/search/HypothesisSet.h"

#include "trackers/recognition/analysis/EstimatePartials.h"
#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include <algorithm>

namespace
{
    constexpr int32_t kPartials = NoteHypothesis::kPartials;
    constexpr int32_t kSetMaximumNotes = NoteHypothesis::kMaximumNotes;
    // A note whose partials are more than this many times weaker than the strongest note's is dropped.
    constexpr float kWeakNoteFactor = 5.0f;
    // Below this total of region peaks (but above 0) a hop explains nothing.
    constexpr float kSilentRegionTotal = 0.00001f;
    constexpr uint8_t kRepluckedAge = 3;
    constexpr uint8_t kCappedAge = 10;

    // The peak level the notes' unmasked harmonics explain, each peak region counted once at its strongest claim.
    float ExplainedLevel (const SalienceAnalysis& analysis, const int32_t* notes, int32_t count,
                          const float (&modelled)[92][12])
    {
        const float total = analysis.regionPeakTotal;
        // The negated test also yields 0 for a total that is not a number.
        if (! (total <= 0.0f || total > kSilentRegionTotal))
            return 0.0f;
        return analysis.ExplainedRegionLevel (notes, count, modelled);
    }
}

NoteHypothesis* HypothesisSet::Evaluate (int32_t frame, NoteMask previousNotes, NoteMask notes,
                                         const NoteHypothesis& previous, SalienceAnalysis& analysis, bool noVariants,
                                         int32_t replucked)
{
    if (count >= kCapacity)
        return nullptr;

    NoteHypothesis& candidate = entries[count];
    candidate.Init (frame, previousNotes, notes, previous.age);
    // replucked is a key, with 0 for none; age is indexed from the lowest note, unlike partials,
    // which is indexed by key.
    if (replucked > 0)
        candidate.age[replucked - kNoteMaskLowestNote] = kRepluckedAge;

    int32_t listed[kSetMaximumNotes];
    const int32_t listedCount = ListNotes (notes, listed, kSetMaximumNotes);

    int32_t ownedBins[92][12];
    float partials[92][12];
    EstimatePartials (analysis, notes, ownedBins, partials);
    float estimated[kSetMaximumNotes][12];

    // Young notes may still grow towards last hop's partials; older ones may only decay.
    for (int32_t i = 0; i < listedCount; ++i)
    {
        const int32_t t = listed[i];
        // Keeps the raw estimate, because the next step limits partials in place and the restrike
        // test needs both.
        std::copy (std::begin (partials[t]), std::end (partials[t]), estimated[i]);
        if (candidate.AgeOf (t) >= kCappedAge)
            previous.CapPartials (t, partials[t]);
        else
            previous.FloorPartials (t, partials[t]);
        std::copy (partials[t] + 1, partials[t] + 1 + kPartials, candidate.notePartials[i]);
    }

    if (listedCount > 0)
    {
        float sums[kSetMaximumNotes];
        for (int32_t i = 0; i < listedCount; ++i)
        {
            sums[i] = 0.0f;
            for (int32_t j = 1; j <= kPartials; ++j)
                sums[i] += partials[listed[i]][j];
        }
        const auto weakest = static_cast<int32_t> (std::min_element (sums, sums + listedCount) - sums);
        const float strongest = *std::max_element (sums, sums + listedCount);
        // Sums of 6, 2 and 1 drop the last note, as 6 > 5; the retry estimates the partials afresh
        // for the smaller set. It reuses the same slot, since count has not advanced, and ends
        // because each retry has one note fewer.
        if (strongest > kWeakNoteFactor * sums[weakest])
            return Evaluate (frame, previousNotes, notes & ~NoteBit (listed[weakest]), previous, analysis, noVariants,
                             0);
    }

    candidate.score = previous.score + static_cast<double> (ExplainedLevel (analysis, listed, listedCount, partials));

    NoteHypothesis* result = nullptr;
    for (int32_t i = 0; i < count; ++i)
    {
        if (entries[i].notes != notes)
            continue;
        // An equal score keeps the earlier entry, and the caller gets null for the loser.
        if (! (candidate.score > entries[i].score))
            return nullptr;
        entries[i] = candidate;
        result = &entries[i];
        break;
    }
    if (result == nullptr)
        result = &entries[count++];

    // A restrike variant spawns no further variants, which bounds the recursion.
    if (replucked != 0 || noVariants)
        return result;

    uint8_t youngest = 0;
    for (const uint8_t age : result->age)
        if (age != 0 && (youngest == 0 || age < youngest))
            youngest = age;
    // An age of 1 belongs to a note that has just entered, and 0 means no age is set; neither case
    // tries restrikes.
    if (youngest < 2)
        return result;

    // A note louder than its decay allows may have been struck again.
    for (int32_t i = 0; i < listedCount; ++i)
    {
        const int32_t e = listed[i];
        float modelled = 0.0f;
        float measured = 0.0f;
        for (int32_t j = 1; j <= kPartials; ++j)
        {
            if (ownedBins[e][j] == 0)
                continue;
            modelled += partials[e][j];
            measured += estimated[i][j];
        }
        // Modelled 0.4 against measured 1.0 qualifies. A variant with the same notes replaces the
        // entry behind result only with a higher score, so the pointer stays valid and shows the
        // better of the two.
        if (modelled < 0.5f * measured && analysis.AdmitNote (e, notes & ~NoteBit (e), false))
            Evaluate (frame, previousNotes, notes, previous, analysis, false, e);
    }
    return result;
}

// Expects at least one entry; with none it answers entries[0] as it stands.
const NoteHypothesis& HypothesisSet::Best() const noexcept
{
    int32_t best = 0;
    for (int32_t i = 1; i < count; ++i)
        if (CompareHypothesesByScore (&entries[i], &entries[best]))
            best = i;
    return entries[best];
}
