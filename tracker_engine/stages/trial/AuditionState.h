#pragma once

#include "tracker_engine/stages/trial/AuditionAnalysis.h"

#include <cstdint>

namespace trial
{
    // The notes the core tracker reports in a hop, or those of them the audition lets through, in the tracker's order.
    struct AuditionNoteList
    {
        struct Note
        {
            uint64_t key = 0;
            float pitch = 0.0f;
        };

        int32_t count = 0;
        Note notes[6] {};
    };

    // What the audition remembers of one reported note.
    struct AuditionNoteSlot
    {
        uint64_t key = 0;
        // Frame time and pitch when the note's audition (re)started.
        uint64_t startTime = 0;
        float pitch = 0.0f;
        // Consecutive decaying verdicts, and the resolution of the latest (-1 for none).
        int32_t verdictCount = 0;
        int32_t lastResolution = -1;
        bool rejected = false;
        // Held back by the decay watch.
        bool held = false;
    };

    // The audition's memory between hops: the previous hop's notes, 32 hops of the tracker's lists, and the decay
    // watch a rejection sets on the rejected pitch.
    struct AuditionState
    {
        static constexpr int32_t kHistory = 32;

        AuditionNoteSlot slots[6] {};
        AuditionNoteList history[kHistory] {};
        int32_t listSlot = 0;
        // 0 while no watch is set.
        uint64_t watchTime = 0;
        float watchPitch = 0.0f;
        // Three-hop mean energies: before the decay, and the lowest seen while the watch lasts.
        float referenceEnergy = 0.0f;
        float minimumEnergy = 0.0f;
    };

    // Decides which of the tracker's notes pass in the hop that ended at frameTime (the analysis has taken the hop's
    // samples): lone notes dying away without a fresh attack are left out from their third consecutive decaying
    // verdict, and a re-detection of such a note's pitch soon after is held back until the sound returns. Fills out
    // with the admitted notes in input order and updates state.
    void AuditNotes (AuditionNoteList& out, AuditionState& state, const AuditionAnalysis& analysis, uint64_t frameTime,
                     const AuditionNoteList& in) noexcept;

    // The resolution (0..2) at which the note gets a decaying verdict, or -1.
    int32_t TestDecay (const AuditionState& state, const AuditionAnalysis& analysis, const AuditionNoteList& in,
                       const AuditionNoteList::Note& note, const AuditionNoteSlot& slot) noexcept;

    // True when the decay watch should end; lowers the watch's minimum energy.
    bool TestRecovery (AuditionState& state, const AuditionAnalysis& analysis) noexcept;
}
