/*
 * Scores proposed note sets and keeps the best version of each. Evaluate estimates the notes'
 * partials, bounds them by the previous hypothesis's levels, drops notes too weak beside the
 * loudest and adds what the rest explain to the previous score. The candidate is built in the slot
 * after the valid entries and is kept by raising count or by copying it over the entry with the
 * same notes. Evaluate calls itself for notes that may have been struck again, which reuses that
 * slot, so the loop around those calls works from local arrays.
 */
#include "trackers/recognition/search/PolyHypothesisSet.h"

#include "trackers/recognition/analysis/EstimatePartials.h"
#include "trackers/recognition/analysis/SalienceAnalysis.h"
#include "trackers/recognition/analysis/TemporalTracking.h"

#include <algorithm>

namespace
{
    constexpr int32_t kPolyPartials = NoteHypothesis::kPartials;
    constexpr int32_t kPolyMaximumNotes = NoteHypothesis::kMaximumNotes;
    constexpr float kPolyWeakNoteFactor = 6.0f;
    constexpr float kPolySilentRegionTotal = 0.00001f;
    constexpr float kEmptyRegionTotal = 0.01f;
    constexpr uint8_t kPolyRepluckedAge = 3;
    constexpr uint8_t kPolyCappedAge = 10;
    constexpr int32_t kLatestRiseLag = 13;
    constexpr float kSingleNoteRepluckShare = 0.7f;
    constexpr float kChordRepluckShare = 0.5f;

    // The share of the hop's region peak total the notes' unmasked harmonics explain, each peak region counted once
    // at its strongest claim.
    float ExplainedGain (const SalienceAnalysis& analysis, const int32_t* notes, int32_t count,
                         const float (&modelled)[92][12]) noexcept
    {
        // Without a positive total the divisor is 0.01, and a positive total of at most 0.00001
        // gives no gain, so nothing is divided by almost zero. Explaining 0.3 of a total of 0.6
        // adds 0.5.
        const float total = analysis.regionPeakTotal > 0.0f ? analysis.regionPeakTotal : kEmptyRegionTotal;
        if (! (total > kPolySilentRegionTotal))
            return 0.0f;
        return analysis.ExplainedRegionLevel (notes, count, modelled) / total;
    }
}

void PolyHypothesisSet::Evaluate (const TemporalTracking& tracking, int32_t frame, NoteMask previousNotes,
                                  NoteMask notes, const NoteHypothesis& previous, SalienceAnalysis& analysis,
                                  bool variants, int32_t replucked)
{
    int32_t listed[kPolyMaximumNotes];
    int32_t listedCount = 0;
    int32_t ownedBins[92][12];
    float partials[92][12];
    float estimated[kPolyMaximumNotes][12];

    // Dropping a weak note starts over with the rest, as a fresh proposal.
    for (;;)
    {
        // A full set has no scratch slot left, so it refuses even a better score for notes it
        // already holds.
        if (count >= kCapacity)
            return;

        NoteHypothesis& candidate = entries[count];
        candidate.Init (frame, previousNotes, notes, previous.age);
        // Age 3 is below the capping age of 10, so this note's partials are not held down to last
        // hop's levels.
        if (replucked > 0)
            candidate.age[replucked - kNoteMaskLowestNote] = kPolyRepluckedAge;

        listedCount = ListNotes (notes, listed, kPolyMaximumNotes);
        EstimatePartials (analysis, notes, ownedBins, partials);

        // Settled notes may only decay from last hop's partials; young ones may still grow towards them.
        for (int32_t i = 0; i < listedCount; ++i)
        {
            const int32_t t = listed[i];
            // estimated keeps the levels before bounding, for the repluck test further down.
            std::copy (std::begin (partials[t]), std::end (partials[t]), estimated[i]);
            if (variants && candidate.AgeOf (t) >= kPolyCappedAge)
                previous.CapPartials (t, partials[t]);
            else
                previous.FloorPartials (t, partials[t]);
            // Row i belongs to the i-th lowest note because the list is ascending, which is the
            // order RowOf relies on.
            std::copy (partials[t] + 1, partials[t] + 1 + kPolyPartials, candidate.notePartials[i]);
        }

        if (listedCount == 0)
            break;
        float loudest[kPolyMaximumNotes];
        for (int32_t i = 0; i < listedCount; ++i)
        {
            const float* first = partials[listed[i]] + 1;
            loudest[i] = std::max (0.0f, *std::max_element (first, first + kPolyPartials));
        }
        const auto weakest = static_cast<int32_t> (std::min_element (loudest, loudest + listedCount) - loudest);
        const float strongest = *std::max_element (loudest, loudest + listedCount);
        // Loudest partials of 0.6 and 0.09 drop the weaker note, since 6 * 0.09 is 0.54; 0.6 and
        // 0.12 keep both. A single note cannot meet the test, so the last one stays.
        if (! (strongest > kPolyWeakNoteFactor * loudest[weakest]))
            break;
        notes &= ~NoteBit (listed[weakest]);
        // The plucked note may be the one just dropped, and its age must not be set in the next
        // pass.
        replucked = 0;
    }

    NoteHypothesis& candidate = entries[count];
    candidate.score = previous.score + static_cast<double> (ExplainedGain (analysis, listed, listedCount, partials));

    NoteHypothesis* result = nullptr;
    for (int32_t i = 0; i < count; ++i)
    {
        if (entries[i].notes != notes)
            continue;
        // On a tie the earlier entry stays.
        if (! (candidate.score > entries[i].score))
            return;
        entries[i] = candidate;
        result = &entries[i];
        break;
    }
    // The candidate already lies in this slot, so counting it is enough to keep it.
    if (result == nullptr)
        result = &entries[count++];

    if (replucked != 0 || ! variants)
        return;

    uint8_t youngest = 0;
    for (const uint8_t age : result->age)
        if (age != 0 && (youngest == 0 || age < youngest))
            youngest = age;
    // Silence leaves youngest at 0 and a note starting in this hop makes it 1; neither gets
    // plucked variants.
    if (youngest < 2)
        return;

    // A note louder than its decay allows, whose histories rose lately, may have been struck again.
    const float share = CountBits64 (notes) == 1 ? kSingleNoteRepluckShare : kChordRepluckShare;
    for (int32_t i = 0; i < listedCount; ++i)
    {
        const int32_t e = listed[i];
        float modelled = 0.0f;
        float measured = 0.0f;
        for (int32_t j = 1; j <= kPolyPartials; ++j)
        {
            if (ownedBins[e][j] == 0)
                continue;
            modelled += partials[e][j];
            measured += estimated[i][j];
        }
        // Flooring only raises levels, so with levels of zero or more this lets through capped
        // notes alone. Modelled 0.6 against measured 1.0 passes for a single note, whose limit is
        // 0.7, but not in a chord, where it is 0.5.
        if (! (modelled < share * measured))
            continue;
        bool rose = false;
        for (int32_t lag = 0; lag <= kLatestRiseLag && ! rose; ++lag)
            rose = tracking.RisingAt (e, lag);
        // The variant has the same notes, so it competes with the entry just kept and replaces it
        // only with a higher score.
        if (rose && analysis.AdmitNote (e, notes & ~NoteBit (e), true))
            Evaluate (tracking, frame, previousNotes, notes, previous, analysis, true, e);
    }
}

const NoteHypothesis& PolyHypothesisSet::Best() const noexcept
{
    int32_t best = 0;
    for (int32_t i = 1; i < count; ++i)
        if (CompareHypothesesByScore (&entries[i], &entries[best]))
            best = i;
    return entries[best];
}
