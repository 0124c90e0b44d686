#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/oddpartial/OddPartialRefiner.h"
#include "tracker_engine/stages/oddpartial/OddPartialState.h"
#include "tracker_engine/stages/stringtime/StringTimingFilter.h"

#include <array>
#include <cstdint>

namespace stringtime
{
    // Why a note may have been plucked again.
    namespace hint
    {
        // The odd-partial refinement with the full settings gave the note a key it did not have the hop before.
        inline constexpr int32_t kFullRefinement = 1;
        // The same for the refinement by the attack analysis alone.
        inline constexpr int32_t kAttackRefinement = 2;
        // The note one octave above is new.
        inline constexpr int32_t kUpperOctave = 4;
    }

    // What the hop found for one entry of the inner frame; all zero unless the note was hinted.
    struct StringTimeNoteRecord
    {
        StringTimingResult result;
        int32_t hints = 0;
        // The string timing analysis ran in this hop.
        bool valid = false;
    };

    struct StringTimeHop
    {
        // The odd-partial refinements of the inner frame: merges only (the frame the stage reports), the full
        // refinement, and the attack refinement alone.
        TrackerFrame mergeFrame;
        TrackerFrame fullFrame;
        TrackerFrame attackFrame;
        std::array<StringTimeNoteRecord, TrackerFrame::kMaximumNotes> notes {};
    };

    // The odd-partial analysis refined three ways, and the string timing analysis of the low notes (40..66) that the
    // odd-partial analysis examines: from a hint that a note was plucked again, for 22 ms, each hop asks the string
    // timing model for the note's fresh onsets. Allocates at construction only (about 20 MB of model).
    class StringTimeState
    {
    public:
        // rate is 44100 or 48000.
        explicit StringTimeState (int32_t rate);

        void Reset() noexcept;
        // Every input sample, 0 for silence, before the inner engine takes it.
        void PushSample (float x) noexcept
        {
            oddPartial.PushSample (x);
            filter.PushSample (x);
        }
        // Once per inner frame, after the hop's samples.
        void AnalyseHop (StringTimeHop& out, const TrackerFrame& inner) noexcept;

        const StringTimingFilter& Filter() const noexcept { return filter; }
        int32_t Rate() const noexcept { return rate; }

    private:
        oddpartial::OddPartialState oddPartial;
        oddpartial::OddPartialRefiner mergeRefiner;
        oddpartial::OddPartialRefiner fullRefiner;
        oddpartial::OddPartialRefiner attackRefiner;
        StringTimingFilter filter;
        // The hop's odd-partial record, kept here rather than on the audio thread's stack.
        oddpartial::OddPartialHopRecord oddHop;
        TrackerFrame previousMerge;
        TrackerFrame previousFull;
        TrackerFrame previousAttack;
        // By note number: the last hop time at which the note's analysis may run; 0 for none.
        std::array<uint64_t, 128> deadline {};
        uint64_t hintSpan;
        int32_t rate;
    };
}
