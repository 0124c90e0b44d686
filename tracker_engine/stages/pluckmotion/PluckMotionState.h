#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/pluckmotion/MotionAnalysis.h"
#include "tracker_engine/stages/stringtime/StringTimeKeyState.h"
#include "tracker_engine/stages/stringtime/StringTimeState.h"

#include <array>
#include <cstdint>

namespace pluckmotion
{
    // What starts the motion analysis of a note.
    namespace trigger
    {
        // The string timing refinement gave the note a key it did not have the hop before.
        inline constexpr int32_t kTimedKey = 1;
        // The string timing step had an odd-partial refinement's hint for it.
        inline constexpr int32_t kRefinementHint = 2;
        // It had the hint of a new note one octave above.
        inline constexpr int32_t kUpperOctaveHint = 4;
    }

    // One entry of the inner frame; all zero unless the entry is a low note alone at its number with its octave.
    struct PluckNoteRecord
    {
        int32_t flags = 0;
        // The entry's key was not in the previous merge frame.
        bool isNew = false;
        // A note one octave above was new within the last 30 ms.
        bool octaveRecent = false;
        MotionReport report {};
    };

    struct PluckMotionHop
    {
        // The string timing step's merge frame (the frame the stage reports), the string timing refinement of it with
        // the default settings, and the full odd-partial refinement.
        TrackerFrame mergeFrame;
        TrackerFrame timedFrame;
        TrackerFrame fullFrame;
        std::array<PluckNoteRecord, TrackerFrame::kMaximumNotes> notes {};
    };

    // The string timing step with its default key refinement, and the motion analysis of the low notes (40..66) that
    // it marks as maybe plucked again. Allocates at construction only.
    class PluckMotionState
    {
    public:
        // rate is 44100 or 48000; triggerMask: the trigger:: flags that start the analysis; kindMask: the motion
        // hypotheses asked for; analyseNewNotes: also analyse a new note whose octave above is recent.
        PluckMotionState (int32_t rate, int32_t triggerMask, uint32_t kindMask, bool analyseNewNotes);

        void Reset() noexcept;
        // Every input sample, 0 for silence, before the inner engine takes it.
        void PushSample (float x) noexcept
        {
            timing.PushSample (x);
            motion.PushSample (x);
        }
        // Once per inner frame, after the hop's samples.
        void AnalyseHop (PluckMotionHop& out, const TrackerFrame& inner) noexcept;

        int32_t Rate() const noexcept { return rate; }

    private:
        stringtime::StringTimeState timing;
        stringtime::StringTimeKeyState timedKeys;
        MotionAnalysis motion;
        stringtime::StringTimeHop timingHop;
        TrackerFrame previousMerge;
        TrackerFrame previousTimed;
        // By note number: the last hop time at which a note there was new; 0 for never.
        std::array<uint64_t, 128> lastNewTime {};
        uint64_t recentSpan;
        int32_t rate;
        int32_t triggerMask;
        uint32_t kindMask;
        bool analyseNewNotes;
    };
}
