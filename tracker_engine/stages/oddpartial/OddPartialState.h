#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/attack/AttackAnalysisState.h"
#include "tracker_engine/stages/oddpartial/OddPartialExamination.h"

#include <cstdint>

namespace oddpartial
{
    // One hop of the odd-partial analysis: the attack analysis, then the odd-partial records of the frame's entries.
    struct OddPartialHopRecord
    {
        attack::AttackAnalysisRecord attack;
        OddPartialNoteRecords notes {};
    };

    // The attack analysis beside the odd-partial examination of low notes under their upper octave, over the same
    // input. Allocates at construction only.
    class OddPartialState
    {
    public:
        // rate is 44100 or 48000. Throws std::bad_alloc when an analysis cannot set up its transforms.
        explicit OddPartialState (int32_t rate);

        void Reset() noexcept;
        // Every input sample, 0 for silence, before the inner engine takes it.
        void PushSample (float x) noexcept
        {
            attack.PushSample (x);
            examination.PushSample (x);
        }
        // Once per inner frame, after the hop's samples.
        void AnalyseHop (OddPartialHopRecord& out, const TrackerFrame& inner) noexcept;

        int32_t Rate() const noexcept { return attack.Rate(); }

    private:
        attack::AttackAnalysisState attack;
        OddPartialExamination examination;
    };
}
