/*
 * Turns an inner frame into the hop record that the key decision reads. The string timing step
 * runs first, its merge frame is refined into the timed frame, and keys that differ from the
 * previous hop's frames then mark notes as new or triggered. Only marked low notes reach the
 * costly motion analysis. The two previous frames and the times of new notes carry over between
 * calls, so each hop must be analysed once, in order, after its samples are pushed.
 */
#include "tracker_engine/stages/pluckmotion/PluckMotionState.h"

#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/NoteNumber.h"

namespace pluckmotion
{
    namespace
    {
        bool IsNewKey (const TrackerFrame& previous, uint64_t key) noexcept
        {
            // Without previous entries, as on the first hop after a reset, every key counts as
            // new.
            return previous.count <= 0 || ! stages::HasKey (previous, key);
        }

        int32_t EntriesWithNumber (const TrackerFrame& frame, int32_t number) noexcept
        {
            int32_t found = 0;
            for (int32_t i = 0; i < stages::ValidCount (frame); ++i)
                found += stages::NoteNumber (frame.notes[i].pitch) == number ? 1 : 0;
            return found;
        }
    }

    PluckMotionState::PluckMotionState (int32_t sampleRate, int32_t triggers, uint32_t kinds, bool newNotes)
        : timing (sampleRate),
          timedKeys (sampleRate),
          motion (sampleRate),
          recentSpan (static_cast<uint64_t> (sampleRate * 0.03)),
          rate (sampleRate),
          triggerMask (triggers),
          kindMask (kinds),
          analyseNewNotes (newNotes)
    {
    }

    void PluckMotionState::Reset() noexcept
    {
        timing.Reset();
        timedKeys.Reset();
        motion.Reset();
        previousMerge = {};
        previousTimed = {};
        lastNewTime.fill (0);
    }

    void PluckMotionState::AnalyseHop (PluckMotionHop& out, const TrackerFrame& inner) noexcept
    {
        const uint64_t now = inner.header;
        timing.AnalyseHop (timingHop, inner);
        // Clears the last hop's records, so entries skipped below stay all zero.
        out = {};
        out.mergeFrame = timingHop.mergeFrame;
        out.timedFrame = timedKeys.Refine (timingHop, stringtime::StringTimeSettings {});
        out.fullFrame = timingHop.fullFrame;

        const int32_t count = stages::ValidCount (inner);
        // This needs a pass of its own: the octave above may come later in the frame than the low
        // note that looks up its time.
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t r = stages::NoteNumber (inner.notes[i].pitch);
            if (r >= 0 && r <= 127 && IsNewKey (previousMerge, out.mergeFrame.notes[i].key))
                lastNewTime[static_cast<size_t> (r)] = now;
        }

        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t m = stages::NoteNumber (inner.notes[i].pitch);
            // Note 45, for example, goes on only with one entry at 45 in both the previous merge
            // frame and this one, and one at 57 now. A new key here therefore means that the
            // number was already sounding under another key.
            if (m < MotionAnalysis::kLowestNote || m > MotionAnalysis::kHighestNote
                || EntriesWithNumber (previousMerge, m) != 1 || EntriesWithNumber (inner, m) != 1
                || EntriesWithNumber (inner, m + 12) != 1)
                continue;
            auto& record = out.notes[static_cast<size_t> (i)];
            record.isNew = IsNewKey (previousMerge, out.mergeFrame.notes[i].key);
            const uint64_t upper = lastNewTime[static_cast<size_t> (m + 12)];
            // At 48000 the span is 1440 samples, so an octave that was new exactly 1440 samples
            // ago still counts.
            record.octaveRecent = upper != 0 && now - upper <= recentSpan;
            // A key that is new in the merge frame too is a new note, not a timing trigger.
            if (! record.isNew && IsNewKey (previousTimed, out.timedFrame.notes[i].key))
                record.flags |= trigger::kTimedKey;
            const int32_t hints = timingHop.notes[static_cast<size_t> (i)].hints;
            if ((hints & (stringtime::hint::kFullRefinement | stringtime::hint::kAttackRefinement)) != 0)
                record.flags |= trigger::kRefinementHint;
            if ((hints & stringtime::hint::kUpperOctave) != 0)
                record.flags |= trigger::kUpperOctaveHint;
            // Flags outside triggerMask are still recorded but start no analysis.
            if ((record.flags & triggerMask) != 0 || (record.isNew && analyseNewNotes && record.octaveRecent))
                record.report = motion.AnalyseHop (m, inner, kindMask);
        }

        // Stored last, because both passes compare against the hop before.
        previousMerge = out.mergeFrame;
        previousTimed = out.timedFrame;
    }
}
