#pragma once

#include "trackers/recognition/processors/StringTuning.h"
#include "trackers/recognition/search/PolyHypothesisSet.h"

#include <cstdint>

class SalienceAnalysis;
struct TemporalTracking;

// The beam search of the polyphonic processor: the chord hypotheses kept from hop to hop and the hop counter. Each
// hop re-checks the young notes of the kept hypotheses, extends the six best into successors (silence, the notes
// that have not faded, a semitone shift of a single note, one added candidate) and keeps up to 25 of them.
struct NonRealTimeFilter
{
    NonRealTimeFilter (const TemporalTracking& tracking, const StringTuning& tuning) noexcept;
    // Back to the silent hypothesis alone and hop 0; the tuning and options stay.
    void Clear() noexcept;

    // Runs one hop of the search and answers the best hypothesis of the new set. spectrumRatio holds, by key - 28,
    // each key's spectrum sum over the one 11 hops earlier; recentChange is the largest spectral change of the ten
    // hops before this one.
    const NoteHypothesis& Step (SalienceAnalysis& analysis, const float (&spectrumRatio)[64], float recentChange,
                                int32_t maxNotes);

    // Keys that fell to less than 0.3 of their spectrum 11 hops ago, or that a semitone neighbour outweighs twice.
    NoteMask SuppressedKeys (const SalienceAnalysis& analysis, const float (&spectrumRatio)[64]) const noexcept;

    // Cuts the notes of every kept hypothesis to keep; the partial rows of the remaining notes move along with them.
    void CutNotes (NoteMask keep) noexcept;

    const TemporalTracking* tracking;
    PolyHypothesisSet hypotheses;
    int32_t hopCounter = 0;
    StringTuning tuning;
    bool checkYoungNotes = true;
    float neighbourFactor = 2.0f;
    bool allowVariants = true;

private:
    void Evaluate (const NoteHypothesis& previous, NoteMask notes, SalienceAnalysis& analysis);

    // The set being built for the hop, copied into hypotheses at its end.
    PolyHypothesisSet next;
};
