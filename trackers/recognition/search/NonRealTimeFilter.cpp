/*
 * Runs the polyphonic search one hop at a time: Step filters and ranks the previous hop's
 * hypotheses, proposes successors for the best of them and lets the next set score them and merge
 * equal note sets. Entries of hypotheses are read through pointers and references during the whole
 * hop, which is why successors go into next and are copied over at the end. Silence is the first
 * proposal into the empty set and has no young note that could fail the re-check, so the following
 * hop has something to extend.
 */
#include "trackers/recognition/search/NonRealTimeFilter.h"

#include "trackers/recognition/analysis/SalienceAnalysis.h"
#include "trackers/recognition/analysis/TemporalTracking.h"

#include <algorithm>

namespace
{
    constexpr int32_t kExtended = 6;
    constexpr uint8_t kYoungAge = 2;
    constexpr uint8_t kSettledAge = 21;
    constexpr int32_t kAddedCandidates = 8;
    constexpr float kFallenRatio = 0.3f;
    constexpr float kLeastChange = 0.002f;
}

// Only the address of the tracking is kept, so it has to outlive the filter; the tuning is copied.
NonRealTimeFilter::NonRealTimeFilter (const TemporalTracking& trackingPart, const StringTuning& stringTuning) noexcept
    : tracking (&trackingPart),
      tuning (stringTuning)
{
    Clear();
}

void NonRealTimeFilter::Clear() noexcept
{
    hypotheses = PolyHypothesisSet {};
    hypotheses.count = 1;
    hypotheses.entries[0].score = 1.0;
    next = PolyHypothesisSet {};
    hopCounter = 0;
}

void NonRealTimeFilter::Evaluate (const NoteHypothesis& previous, NoteMask notes, SalienceAnalysis& analysis)
{
    next.Evaluate (*tracking, hopCounter, previous.notes, notes, previous, analysis, allowVariants, 0);
}

NoteMask NonRealTimeFilter::SuppressedKeys (const SalienceAnalysis& analysis,
                                            const float (&spectrumRatio)[64]) const noexcept
{
    // Keys outside 28 to 91 count as 0, so the two end keys have one real neighbour.
    const auto sum = [&] (int32_t key) {
        return key >= kNoteMaskLowestNote && key <= kNoteMaskHighestNote ? analysis.harmonicSum[key] : 0.0f;
    };
    NoteMask suppressed = 0;
    // With a factor of 2, a neighbour at 0.9 counts as 0.45 and suppresses a key at 0.4 but not
    // one at 0.5.
    for (int32_t key = kNoteMaskLowestNote; key <= kNoteMaskHighestNote; ++key)
        if (spectrumRatio[key - kNoteMaskLowestNote] < kFallenRatio || sum (key + 1) / neighbourFactor > sum (key)
            || sum (key - 1) / neighbourFactor > sum (key))
            suppressed |= NoteBit (key);
    return suppressed;
}

const NoteHypothesis& NonRealTimeFilter::Step (SalienceAnalysis& analysis, const float (&spectrumRatio)[64],
                                               float recentChange, int32_t maxNotes)
{
    next.count = 0;
    // next still carries the last hop's strengths, which would otherwise remain for keys that are
    // no longer candidates.
    std::fill (std::begin (next.candidateStrength), std::end (next.candidateStrength), 0.0f);
    for (const auto& candidate : analysis.candidates)
        if (candidate.note >= kNoteMaskLowestNote && candidate.note <= kNoteMaskHighestNote)
            next.candidateStrength[candidate.note - kNoteMaskLowestNote] = candidate.strength;

    // Hypotheses whose young notes no longer pass the new-note test are dropped.
    NoteHypothesis* listed[PolyHypothesisSet::kCapacity];
    int32_t listedCount = 0;
    for (int32_t i = 0; i < hypotheses.count; ++i)
    {
        NoteHypothesis& entry = hypotheses.entries[i];
        bool survives = true;
        for (NoteMask rest = entry.notes; rest != 0 && survives && checkYoungNotes; rest &= rest - 1)
        {
            const int32_t note = kNoteMaskLowestNote + std::countr_zero (rest);
            // A note starts at age 1, so it is tested again in the two hops after its start. A
            // replucked note enters at age 3 and is not re-checked.
            if (entry.AgeOf (note) <= kYoungAge)
                survives = analysis.AdmitNote (note, entry.notes & ~NoteBit (note), false);
        }
        if (survives)
            listed[listedCount++] = &entry;
    }

    // The order matters beyond the choice of six: once next is full it takes nothing more, so
    // successors of better hypotheses go in first.
    std::sort (listed, listed + listedCount, CompareHypothesesByScore);
    listedCount = std::min (listedCount, kExtended);
    if (listedCount > 0)
    {
        // Lowering the kept scores by half the weakest keeps them from growing without bound.
        const auto lowest = static_cast<float> (listed[listedCount - 1]->score);
        if (lowest > 0.0f)
        {
            // Scores 5, 3 and 2 become 4, 2 and 1, which leaves the gaps and the ranking as they
            // were.
            const float half = lowest * 0.5f;
            for (int32_t i = 0; i < listedCount; ++i)
                listed[i]->score -= half;
        }
    }

    const NoteMask suppressed = SuppressedKeys (analysis, spectrumRatio);
    // 0 lies below the lowest note of a mask, so without candidates it matches no shifted note.
    const int32_t strongestCandidate = analysis.candidates.empty() ? 0 : analysis.candidates.front().note;
    for (int32_t i = 0; i < listedCount; ++i)
    {
        const NoteHypothesis& previous = *listed[i];
        const NoteMask held = previous.notes;
        const int32_t heldCount = CountBits64 (held);

        Evaluate (previous, 0, analysis);

        const NoteMask pruned = held & ~suppressed;
        if (CountBits64 (pruned) < 2 || StringTuning::IsPlayable (tuning, pruned))
            Evaluate (previous, pruned, analysis);

        // A lone note may slide by a semitone. Shifting 91 up or 28 down pushes the bit out of the
        // mask, and a suppressed target is masked off; both leave no bit and are skipped.
        if (heldCount == 1)
            for (const NoteMask shifted : { (held << 1) & ~suppressed, (held >> 1) & ~suppressed })
            {
                if (CountBits64 (shifted) != 1)
                    continue;
                const int32_t note = kNoteMaskLowestNote + std::countr_zero (shifted);
                if (note == analysis.leadingNote || note == strongestCandidate)
                    Evaluate (previous, shifted, analysis);
            }

        if (std::min (heldCount, NoteHypothesis::kMaximumNotes) >= maxNotes)
            continue;
        // An added note starts at age 1 and has to reach 21 before another may join, so chords
        // grow by one note at a time, usually some 20 hops apart. With checkYoungNotes off the
        // loop is skipped and the hypothesis counts as settled.
        bool settled = true;
        for (NoteMask rest = held; rest != 0 && checkYoungNotes; rest &= rest - 1)
            settled = settled && previous.AgeOf (kNoteMaskLowestNote + std::countr_zero (rest)) >= kSettledAge;
        if (! settled)
            continue;

        const auto added = std::min<size_t> (analysis.acceptedCandidates.size(), kAddedCandidates);
        for (size_t c = 0; c < added; ++c)
        {
            const int32_t q = analysis.acceptedCandidates[c].note;
            if (HasNote (held, q))
                continue;
            const bool besideHeld = heldCount <= 1 && (HasNote (held, q - 1) || HasNote (held, q + 1));
            // The needed change shrinks with the notes held: 0.002 from silence, 0.001 beside one
            // note, 0.0005 beside three. A semitone neighbour of a lone note needs none, as it
            // replaces that note.
            if (! besideHeld && ! (recentChange > kLeastChange / static_cast<float> (heldCount + 1)))
                continue;
            // Otherwise the mask below would strip q again and a chord without the new note would
            // be evaluated.
            if (HasNote (suppressed, q))
                continue;
            NoteMask chord = (held | NoteBit (q)) & ~suppressed;
            if (CountBits64 (chord) >= 2 && ! StringTuning::IsPlayable (tuning, chord))
                continue;
            if (! analysis.AdmitNote (q, chord & ~NoteBit (q), false))
                continue;
            // The semitone neighbours go only now, so that AdmitNote has compared q with the held
            // neighbour it is about to replace.
            chord &= ~(NoteBit (q - 1) | NoteBit (q + 1));
            Evaluate (previous, chord, analysis);
        }
    }

    hypotheses = next;
    ++hopCounter;
    return hypotheses.Best();
}

void NonRealTimeFilter::CutNotes (NoteMask keep) noexcept
{
    for (int32_t i = 0; i < hypotheses.count; ++i)
    {
        NoteHypothesis& entry = hypotheses.entries[i];
        const NoteMask kept = entry.notes & keep;
        if (kept == entry.notes)
            continue;
        int32_t notes[NoteHypothesis::kMaximumNotes];
        const int32_t count = ListNotes (entry.notes, notes, NoteHypothesis::kMaximumNotes);
        int32_t row = 0;
        for (int32_t j = 0; j < count; ++j)
            if (HasNote (kept, notes[j]))
            {
                // Rows follow a note's rank in the mask: cutting 40 from 40, 45 and 52 moves rows
                // 1 and 2 to 0 and 1. row never exceeds j, so no row is overwritten before it has
                // been moved.
                if (row != j)
                    std::copy (std::begin (entry.notePartials[j]), std::end (entry.notePartials[j]),
                               entry.notePartials[row]);
                ++row;
            }
        entry.notes = kept;
    }
}
