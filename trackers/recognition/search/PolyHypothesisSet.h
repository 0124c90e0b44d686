#pragma once

#include "trackers/recognition/search/NoteHypothesis.h"

#include <cstdint>

class SalienceAnalysis;
struct TemporalTracking;

// The chord hypotheses of one hop of the polyphonic search: up to 25 distinct note sets, each kept with its best
// score.
struct PolyHypothesisSet
{
    static constexpr int32_t kCapacity = 25;

    NoteHypothesis entries[kCapacity];
    int32_t count = 0;
    // By key - 28: the strength of each of the hop's ranked candidates, 0 for other keys.
    float candidateStrength[64] = {};

    // Scores notes as the continuation of previous and keeps it, unless the set is full or already holds the same
    // notes with a score at least as high. The score grows by the share of the hop's region peak total that the
    // notes' modelled partials explain. When one note's loudest partial is more than six times weaker than another
    // note's, that note is dropped and the rest evaluated instead. With variants, a note whose measured partials
    // clearly exceed its decay model while its key histories rose recently is also tried as freshly plucked
    // (replucked: that note, aged 3). The slot after the valid entries serves as scratch.
    void Evaluate (const TemporalTracking& tracking, int32_t frame, NoteMask previousNotes, NoteMask notes,
                   const NoteHypothesis& previous, SalienceAnalysis& analysis, bool variants, int32_t replucked);

    // The first entry of the highest score.
    const NoteHypothesis& Best() const noexcept;
};
