#pragma once

#include "trackers/recognition/search/NoteHypothesis.h"

#include <cstdint>

class SalienceAnalysis;

// The hypotheses of one hop: up to six distinct note sets, each kept with its best score.
struct HypothesisSet
{
    static constexpr int32_t kCapacity = 6;

    NoteHypothesis entries[kCapacity];
    int32_t count = 0;

    // Scores notes as the continuation of previous and keeps it unless the set is full or already holds the same
    // notes with a score at least as high (then null). The score grows by the spectral peak level the notes' modelled
    // partials explain. A note with less than a fifth of the strongest note's partial level is dropped and the rest
    // evaluated instead. Unless noVariants, a note louder than its decay allows is also tried as freshly plucked
    // (replucked: that note, aged 3). The slot after the valid entries serves as scratch.
    NoteHypothesis* Evaluate (int32_t frame, NoteMask previousNotes, NoteMask notes, const NoteHypothesis& previous,
                              SalienceAnalysis& analysis, bool noVariants, int32_t replucked);

    // The first entry of the highest score.
    const NoteHypothesis& Best() const noexcept;
};
