/*
 * Begin decides for one block whether the string plane, the mono input or nothing feeds the onset
 * envelopes, and resets them when that choice or the stream changes. It leaves trackedNoteId
 * alone, so noteChanged still compares with the previous block until Render stores the new id.
 * Strike then reads the peak of the note's own string.
 */
#include "instruments/brass/TrackedBlock.h"

namespace brass
{
    TrackedBlock TrackedBlock::Begin (StringAttackTracker& tracker, int n, const BrassNoteInput& note)
    {
        TrackedBlock b;
        const auto* strings = note.strings;
        const uint64_t id = note.noteId;
        b.strings = strings;
        // A plane that breaks its stream restarts the envelopes and sits out the block; the stream resumes with the
        // next block that continues it.
        const bool planeOk = strings != nullptr && note.pickAttack > 0.0 && strings->rate == tracker.sampleRate
                             && strings->count == n && n <= StringBuffer::maxSamples && ! (note.mode == 2 && id == 0);
        // A break needs a stream that was already running: a plane coming into use from mode 0 or
        // 1 may start at any position.
        b.breaks = planeOk && tracker.stringMode == 2 && tracker.nextStringPosition != strings->position;
        const int32_t newMode = planeOk ? 2 : (note.pickAttack > 0.0 && note.monoIn != nullptr && note.mode != 2 ? 1 : 0);
        if (newMode != tracker.stringMode || b.breaks)
        {
            tracker.mixFast = tracker.mixSlow = tracker.ownFast = tracker.ownSlow = 0.0;
            tracker.inputFast = tracker.inputSlow = 0.0;
            // Envelopes rising from zero look like an onset, so a note that was already sounding
            // waits out a full hold-off instead of being tongued again.
            tracker.holdOffCounter = id == tracker.trackedNoteId && id != 0 ? tracker.holdOffSamples : 0;
            tracker.retongueCounter = 0;
            tracker.stringMode = newMode;
        }
        b.planeInUse = planeOk && ! b.breaks;
        if (planeOk)
            tracker.nextStringPosition = strings->position + (uint64_t) strings->count;
        if (b.planeInUse)
        {
            for (int32_t s = 0; s < StringBuffer::stringCount; ++s)
            {
                const auto& record = strings->strings[s];
                if (record.id == 0 || record.count < 1 || record.count > strings->count)
                    continue;
                b.parts[b.partCount++] = s;
                if (b.ownPart < 0 && record.id == id && record.reserved == 0)
                    b.ownPart = s;
            }
        }
        b.noteChanged = id != tracker.trackedNoteId || note.restrike;
        return b;
    }

    double TrackedBlock::Strike (const BrassNoteInput& note) const
    {
        double strike = note.strike;
        if (planeInUse && noteChanged && ! note.legato && ownPart >= 0)
        {
            const auto& record = strings->strings[ownPart];
            double m = 0.0;
            for (int64_t i = 0; i < record.count; ++i)
                m = std::max (m, std::abs (CleanSample (record.entries[i].sample)));
            // Moves the strike part of the way to 1: strike 0.4, pickAttack 1 and a peak of 0.035
            // give 0.4 + 0.6 * 0.5 = 0.7.
            strike += (1.0 - strike) * note.pickAttack * m / (m + 0.035);
        }
        return strike;
    }
}
