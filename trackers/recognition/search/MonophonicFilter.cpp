/*
 * Rotates the ring of hypothesis sets and proposes a hypothesis's successors; a hop's set has to
 * be filled in the slot after the newest before Advance moves on to it.
 */
#include "trackers/recognition/search/MonophonicFilter.h"

#include "trackers/recognition/analysis/SalienceAnalysis.h"

MonophonicFilter::MonophonicFilter() noexcept
{
    Clear();
}

void MonophonicFilter::Clear() noexcept
{
    for (auto& set : hypothesisSets)
    {
        set = HypothesisSet {};
        set.count = 1;
        set.entries[0].score = 1.0;
    }
    newest = 0;
    hopCounter = 0;
}

void MonophonicFilter::Advance() noexcept
{
    newest = (newest + 1) % kSets;
    ++hopCounter;
}

void ExtendMonoHypothesis (const MonophonicFilter& filter, HypothesisSet& set, SalienceAnalysis& analysis,
                           const NoteHypothesis& previous, NoteMask suppressedMask, bool weak)
{
    const int32_t frame = filter.hopCounter;
    const NoteMask held = previous.notes;
    set.Evaluate (frame, held, held, previous, analysis, weak, 0);
    // A suppressed held note turns this into silence. With nothing suppressed it repeats the note
    // set above.
    set.Evaluate (frame, held, held & ~suppressedMask, previous, analysis, weak, 0);
    if (weak || analysis.candidates.empty())
        return;

    const int32_t strongest = analysis.candidates.front().note;
    // The 0 above has the note judged as if nothing else sounded.
    if (analysis.AdmitNote (strongest, 0, false))
        set.Evaluate (frame, held, NoteBit (strongest) & ~suppressedMask, previous, analysis, false, 0);
}
