/*
 * Decides hop by hop which key each note of the merge frame reports. An entry matched to a slot of
 * the last hop keeps its reported key, unless a triggered estimate passes the floors and earns it
 * a fresh one. An unmatched entry reports its own key or takes over that of the note it replaces.
 * The slots are rebuilt in frame order on each call, so the hops have to come in sequence.
 */
#include "tracker_engine/stages/pluckmotion/PluckKeyState.h"

#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/NoteNumber.h"
#include "tracker_engine/stages/SlotMatch.h"

namespace pluckmotion
{
    // Both spans are in samples, cut to whole ones: at 44100 they are 1940 and 1058.
    PluckKeyState::PluckKeyState (int32_t rate) noexcept
        : startSpan (static_cast<uint64_t> (rate * 0.044)), joinSpan (static_cast<uint64_t> (rate * 0.024))
    {
    }

    void PluckKeyState::Reset() noexcept
    {
        slots = {};
        slotCount = 0;
        // The count starts over, so keys issued after a reset can repeat earlier ones.
        restrikeCount = 0;
    }

    TrackerFrame PluckKeyState::Refine (const PluckMotionHop& hop, const PluckMotionSettings& settings) noexcept
    {
        TrackerFrame out = hop.mergeFrame;
        const uint64_t now = out.header;
        const int32_t count = stages::ValidCount (out);
        std::array<Slot, TrackerFrame::kMaximumNotes> next {};
        for (int32_t i = 0; i < count; ++i)
        {
            const uint64_t key = out.notes[i].key;
            const int32_t number = stages::NoteNumber (out.notes[i].pitch);
            const auto& record = hop.notes[static_cast<size_t> (i)];
            const MotionEstimate& estimate = record.report[static_cast<size_t> (settings.kind & 3)];
            auto [same, atNumber, countAtNumber] = stages::MatchSlot (slots.data(), slotCount, key, number);

            Slot& slot = next[static_cast<size_t> (i)];
            if (same >= 0)
            {
                slot = slots[static_cast<size_t> (same)];
                if (slot.number != number)
                {
                    // The inner key is the same but its pitch now rounds to another number: the
                    // start span runs anew while outKey stays.
                    slot.start = now;
                    slot.lastRestrike = 0;
                    slot.number = number;
                }
                const auto boundary = static_cast<uint64_t> (estimate.firstBoundary);
                // An estimate that was not run is all zero and would pass floors of zero or below;
                // firstBoundary > 0 keeps it out. The last test wants the change to lie after the
                // note's start: for a start 3000 samples ago, a boundary of 2999 passes and 3000
                // fails.
                if ((record.flags & settings.triggerMask) != 0 && now - slot.start >= startSpan
                    && estimate.advantageNewest >= settings.newestFloor
                    && estimate.advantagePrevious >= settings.previousFloor
                    && estimate.partialLevel >= settings.partialFloor && estimate.firstBoundary > 0
                    && now - slot.start > boundary)
                {
                    ++restrikeCount;
                    slot.outKey = restrikeCount | kKeyFlag;
                    slot.lastRestrike = now;
                    // Restarting the note holds back its next fresh key for another startSpan.
                    slot.start = now;
                }
            }
            else
            {
                slot = { key, key, now, 0, number };
                // With two old slots or two entries at this number, it would be unclear which note
                // goes on.
                if (countAtNumber == 1 && stages::SoleEntryWithNumber (out, number) >= 0)
                {
                    const auto& previous = slots[static_cast<size_t> (atNumber)];
                    const bool justReplucked = previous.lastRestrike != 0 && now - previous.lastRestrike <= joinSpan;
                    const bool goesOn = record.isNew && record.octaveRecent && estimate.firstBoundary > 0
                                        && estimate.advantageNewest < -settings.inheritLimit
                                        && estimate.advantagePrevious < 0.09f;
                    // Finding the old inner key in the frame blocks the takeover, since two
                    // entries could otherwise report one outKey.
                    if (! stages::HasKey (out, previous.innerKey) && (justReplucked || goesOn))
                    {
                        slot.outKey = previous.outKey;
                        slot.start = previous.start;
                        // The old restrike time is kept, so a chain of new inner keys does not
                        // stretch joinSpan.
                        slot.lastRestrike = previous.lastRestrike;
                    }
                }
            }
            out.notes[i].key = slot.outKey;
        }
        slots = next;
        slotCount = count;
        return out;
    }
}
