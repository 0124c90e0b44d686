/*
 * Turns the timing evidence of each hop into note keys. Each entry of the merge frame is matched
 * to its slot of the hop before; an accepted hint opens a pending span, and Check then counts
 * consistent passing estimates until there are enough to issue a fresh key. Slots hold absolute
 * sample times from the frame header, so hops must come in time order. The merge frame goes out
 * with its keys alone changed.
 */
#include "tracker_engine/stages/stringtime/StringTimeKeyState.h"

#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/NoteNumber.h"
#include "tracker_engine/stages/SlotMatch.h"

namespace stringtime
{
    namespace
    {
        // Subtracting the larger from the smaller would wrap round in unsigned arithmetic.
        uint64_t Distance (uint64_t a, uint64_t b) noexcept { return a > b ? a - b : b - a; }

        const OnsetEstimate& Estimate (const StringTimingResult& result, int32_t mode) noexcept
        {
            if (mode == 1)
                return result.aligned;
            return mode == 2 ? result.oddOnly : result.joint;
        }
    }

    // The products are cut to whole samples: at 44100 Hz the spans are 1940, 970 and 1058.
    StringTimeKeyState::StringTimeKeyState (int32_t rate) noexcept
        : startSpan (static_cast<uint64_t> (rate * 0.044)),
          pendingSpan (static_cast<uint64_t> (rate * 0.022)),
          joinSpan (static_cast<uint64_t> (rate * 0.024))
    {
    }

    // The count restarts too, so keys issued after a reset repeat those issued before it.
    void StringTimeKeyState::Reset() noexcept
    {
        slots = {};
        slotCount = 0;
        restrikeCount = 0;
    }

    // Whether the hop's estimate passes; keeps the run of consistent passing checks.
    bool StringTimeKeyState::Check (Slot& slot, const StringTimeNoteRecord& record, const StringTimeSettings& settings,
                                    uint64_t now) const noexcept
    {
        const OnsetEstimate& estimate = Estimate (record.result, settings.mode);
        const uint64_t oddOnset = now - static_cast<uint64_t> (estimate.oddLag);
        const uint64_t evenOnset = now - static_cast<uint64_t> (estimate.evenLag);
        const bool hinted = (slot.hints & (hint::kFullRefinement | hint::kAttackRefinement)) != 0;
        // With the default settings a note hinted by a refinement needs 0.14 beyond the even-only
        // onset. One hinted by the upper octave alone needs 0.14 + 0.24 = 0.38, and also 0.12
        // beyond the odd-only onset. Mode 2 waives that last test because its aboveOdd is fixed at
        // 0. An onset at or before slot.start belongs to the pluck already reported.
        const bool passes = estimate.aboveEven >= settings.onsetFloor + (hinted ? 0.0f : settings.unhintedMargin)
                            && estimate.tailGain >= settings.tailFloor && estimate.secondOdd >= settings.secondFloor
                            && oddOnset > slot.start && (hinted || estimate.aboveOdd >= 0.12f || settings.mode == 2);
        if (! passes)
        {
            // A failed check ends the run but leaves the pending span open, so a later hop can
            // begin a new run.
            slot.confirmCount = 0;
            return false;
        }
        const auto tolerance = static_cast<uint64_t> (settings.lagTolerance);
        // Each onset is compared with that of the last passing check, not the first of the run:
        // with a tolerance of 256, onsets 10000, 10200 and 10400 count 1, 2, 3. An outlier passes
        // by itself, so it restarts the run at 1.
        if (slot.confirmCount == 0 || Distance (oddOnset, slot.lastOddOnset) > tolerance
            || (! hinted && Distance (evenOnset, slot.lastEvenOnset) > tolerance))
            slot.confirmCount = 1;
        else
            ++slot.confirmCount;
        slot.lastOddOnset = oddOnset;
        slot.lastEvenOnset = evenOnset;
        return true;
    }

    TrackerFrame StringTimeKeyState::Refine (const StringTimeHop& hop, const StringTimeSettings& settings) noexcept
    {
        TrackerFrame out = hop.mergeFrame;
        const uint64_t now = out.header;
        const int32_t count = stages::ValidCount (out);
        // Filled apart from slots, which must keep the last hop's state until every entry has been
        // matched.
        std::array<Slot, TrackerFrame::kMaximumNotes> next {};
        for (int32_t i = 0; i < count; ++i)
        {
            const uint64_t key = out.notes[i].key;
            const int32_t number = stages::NoteNumber (out.notes[i].pitch);
            const auto& record = hop.notes[static_cast<size_t> (i)];
            const bool aloneAtNumber = stages::SoleEntryWithNumber (out, number) >= 0;
            auto [same, atNumber, countAtNumber] = stages::MatchSlot (slots.data(), slotCount, key, number);

            Slot& slot = next[static_cast<size_t> (i)];
            if (same >= 0)
            {
                slot = slots[static_cast<size_t> (same)];
                // When the note number changes or is shared, evidence by number can't be tied to
                // this entry. The reported key stays, but the start moves to now and all pluck
                // evidence is dropped.
                if (slot.number != number || ! aloneAtNumber)
                {
                    const uint64_t outKey = slot.outKey;
                    slot = { key, outKey, now, 0, 0, 0, 0, number, 0, 0 };
                }
                else
                {
                    const int32_t h = record.hints & settings.hintMask;
                    // Until startSpan has passed, a hint may still stem from the attack that
                    // started the note.
                    if (h != 0 && now - slot.start >= startSpan)
                    {
                        // Later hints add their bits but don't move pending, so the span runs from
                        // the first one.
                        if (slot.pending == 0)
                        {
                            slot.pending = now;
                            slot.confirmCount = 0;
                        }
                        slot.hints |= h;
                    }
                    if (slot.pending != 0)
                    {
                        if (! record.valid || now - slot.pending > pendingSpan)
                        {
                            slot.pending = 0;
                            slot.confirmCount = 0;
                            slot.hints = 0;
                        }
                        else if (Check (slot, record, settings, now) && slot.confirmCount >= settings.confirmHops)
                        {
                            // Counting up before use makes the first key kKeyFlag | 1. Moving
                            // start to now holds off further hints for startSpan.
                            ++restrikeCount;
                            slot.outKey = restrikeCount | kKeyFlag;
                            slot.start = now;
                            slot.lastRestrike = now;
                            slot.confirmCount = 0;
                            slot.hints = 0;
                            slot.pending = 0;
                        }
                    }
                }
            }
            else
            {
                slot = { key, key, now, 0, 0, 0, 0, number, 0, 0 };
                // A key issued here is unknown to the inner engine, which may report the same
                // pluck a little later under a new key of its own. Taking over outKey, start and
                // lastRestrike then keeps one pluck from being reported twice. The number must be
                // unambiguous in both hops.
                if (countAtNumber == 1 && aloneAtNumber)
                {
                    const auto& previous = slots[static_cast<size_t> (atNumber)];
                    if (previous.lastRestrike != 0 && now - previous.lastRestrike <= joinSpan
                        && ! stages::HasKey (out, previous.innerKey))
                    {
                        slot.outKey = previous.outKey;
                        slot.start = previous.start;
                        slot.lastRestrike = previous.lastRestrike;
                    }
                }
            }
            out.notes[i].key = slot.outKey;
        }
        // A note absent for one hop loses its slot, and with it any pending pluck.
        slots = next;
        slotCount = count;
        return out;
    }
}
