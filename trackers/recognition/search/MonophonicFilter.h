#pragma once

#include "trackers/recognition/search/HypothesisSet.h"

#include <cstdint>

class SalienceAnalysis;

// The hypothesis history of the monophonic processor: the sets of the last 100 hops in a ring, and the hop counter.
struct MonophonicFilter
{
    static constexpr int32_t kSets = 100;

    // Every set starts with the silent hypothesis alone (no notes, score 1).
    MonophonicFilter() noexcept;
    // As constructed.
    void Clear() noexcept;

    const HypothesisSet& Newest() const noexcept { return hypothesisSets[newest]; }
    // The slot the next hop's set is built in; Advance makes it the newest.
    HypothesisSet& Next() noexcept { return hypothesisSets[(newest + 1) % kSets]; }
    void Advance() noexcept;

    HypothesisSet hypothesisSets[kSets];
    int32_t newest = 0;
    int32_t hopCounter = 0;
};

// Fills set with the continuations of previous (as it is, and without the suppressed notes) and, on a hop that is not
// weak, with the strongest candidate alone in place of whatever sounded, when that note is admitted. So a hypothesis
// of this search never holds more than one note.
void ExtendMonoHypothesis (const MonophonicFilter& filter, HypothesisSet& set, SalienceAnalysis& analysis,
                           const NoteHypothesis& previous, NoteMask suppressedMask, bool weak);
