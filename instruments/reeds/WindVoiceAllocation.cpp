/*
 * Decides which voice slot plays which note. AssignVoices first leaves notes in the slots already
 * sounding them, then places the rest, legato notes first, through ChooseVoice when poly and on
 * the lead slot otherwise. The taken flags link the two functions: a slot filled in one step is no
 * longer offered by ChooseVoice in the next.
 */
#include "instruments/reeds/WindVoiceAllocation.h"

#include <cmath>

namespace reeds
{
    // Preference runs from a slot to slur from, to the first silent one, to the one with the least
    // breath. The result is -1 when all slots are taken.
    int32_t ChooseVoice (const SlotView (&slots)[windVoiceSlots], const NoteControl& note,
                         const bool (&taken)[windVoiceSlots])
    {
        int32_t idle = -1, steal = -1, slur = -1, firstFree = -1;
        double stealKey = 1e9, slurDistance = 0.0;
        for (int32_t k = 0; k < windVoiceSlots; ++k)
        {
            if (taken[k])
                continue;
            if (firstFree < 0)
                firstFree = k;
            const SlotView& s = slots[k];
            if (! s.sounding)
            {
                if (idle < 0)
                    idle = k;
                continue;
            }
            // A non-finite level counts as 0, since a NaN would fail every comparison and never be
            // stolen.
            const double key = std::isfinite (s.breathLevel) ? s.breathLevel : 0.0;
            if (key < stealKey)
            {
                stealKey = key;
                steal = k;
            }
            const bool carries = s.held || s.releaseTime < 0.065;
            double distance = -1.0;
            // The 128 puts a matching string ahead of nearness: 12 semitones away on the same
            // string scores 12, one semitone away on another scores 129.
            if (note.legato && carries)
                distance = std::abs (note.pitch - s.pitch) + (note.string >= 0 && note.string == s.string ? 0.0 : 128.0);
            else if (! note.legato && note.string >= 0 && s.string == note.string && carries)
                distance = std::abs (note.pitch - s.pitch);
            if (distance >= 0.0 && (slur < 0 || distance < slurDistance))
            {
                slur = k;
                slurDistance = distance;
            }
        }
        if (slur >= 0)
            return slur;
        if (idle >= 0)
            return idle;
        return steal >= 0 ? steal : firstFree;
    }

    void AssignVoices (const SlotView (&slots)[windVoiceSlots], const uint64_t (&slotNoteIds)[windVoiceSlots],
                       const NoteControl* notes, int32_t count, bool poly, int32_t& lead,
                       int32_t (&assignment)[windVoiceSlots])
    {
        // Indexed by note, so count must not exceed windVoiceSlots.
        bool placed[windVoiceSlots] {};
        bool taken[windVoiceSlots] {};
        for (auto& a : assignment)
            a = -1;
        auto put = [&] (int32_t k, int32_t n)
        {
            if (k < 0 || k >= windVoiceSlots)
                return;
            // Reached when several notes go to lead: the later one displaces the earlier.
            if (assignment[k] >= 0)
                placed[assignment[k]] = false;
            assignment[k] = n;
            taken[k] = true;
            placed[n] = true;
        };
        for (int32_t n = 0; n < count; ++n)
            for (int32_t k = 0; k < windVoiceSlots; ++k)
                if (! taken[k] && slots[k].sounding && slotNoteIds[k] == notes[n].noteId)
                {
                    put (k, n);
                    break;
                }
        for (const bool legatoPass : { true, false })
            for (int32_t n = 0; n < count; ++n)
                if (! placed[n] && notes[n].legato == legatoPass)
                    put (poly ? ChooseVoice (slots, notes[n], taken) : lead, n);
        for (int32_t k = 0; k < windVoiceSlots; ++k)
            if (count > 0 && assignment[k] == 0)
                lead = k;
    }
}
