/*
 * Turns each hop's odd-partial records into decisions about note keys. Refine reduces the records
 * to evidence values, uses them to clear rivals in a copy of the attack record, lets the attack
 * refiner write the frame, and then has PassKeys replace keys where a merge or split applies.
 * PassKeys matches the frame against the memory of the hop before, so hops must arrive in order,
 * and entry i must mean the same note in the inner frame, the records and the outward frame.
 */
#include "tracker_engine/stages/oddpartial/OddPartialRefiner.h"

#include "tracker_engine/stages/FrameQueries.h"

#include <algorithm>
#include <cmath>

namespace oddpartial
{
    namespace
    {
        // Each measure is divided by its scale, so 1 means that the weakest required measure just
        // reaches it. In mode 1 with the default scales, oddShare 0.32, fundamentalRatio 3.2,
        // upperOddBest 0.975 and upperOddSecond 0 give 2 for the share, 1.5 for the fundamental
        // pair and 0 for the upper pair, hence 1.5. Mode 4 takes the even share as the other leg
        // of a unit vector: oddShare 0.6 leaves 0.8.
        float Evidence (const OddPartialEvidence& e, const OddPartialSettings& s) noexcept
        {
            const float share = s.shareScale;
            const float lead = s.leadScale;
            const float support = s.supportScale;
            switch (s.mode)
            {
                case 2: return std::min (e.fundamentalShare / share, e.fundamentalRatio / lead);
                case 3: return std::min (e.upperOddShare / share, std::min (e.upperOddBest / lead, e.upperOddSecond / support));
                case 4:
                    return std::min (std::sqrt (std::max (1.0f - e.oddShare * e.oddShare, 0.0f)) / share,
                                     e.evenBest / lead);
                default:
                    return std::min (e.oddShare / share,
                                     std::max (std::min (e.fundamentalRatio / lead, e.upperOddBest / support),
                                               std::min (e.upperOddBest / lead, e.upperOddSecond / support)));
            }
        }

        uint64_t Samples (int32_t rate, double seconds) noexcept { return static_cast<uint64_t> (rate * seconds); }
    }

    OddPartialRefiner::OddPartialRefiner (int32_t sampleRate) noexcept : attackRefine (sampleRate), rate (sampleRate) {}

    void OddPartialRefiner::Reset() noexcept
    {
        attackRefine.Reset();
        memory = {};
        // Split keys start again at the flag plus 1, so a key given out before the reset can recur
        // after it.
        keyCounter = 0;
    }

    void OddPartialRefiner::Refine (TrackerFrame& out, const TrackerFrame& inner, const OddPartialHopRecord& hop,
                                    const OddPartialSettings& settings) noexcept
    {
        const attack::AttackSettings attackDefaults;
        if (settings.mode == 0)
        {
            attackRefine.Refine (out, inner, hop.attack, attackDefaults);
            return;
        }
        if (settings.mode == 6)
        {
            out = hop.attack.frame;
            return;
        }

        // Odd-partial evidence overrules the attack analysis's explanation of a re-attack by a rival.
        attack::AttackAnalysisRecord vetoed = hop.attack;
        // lead is the stronger of the two blocks, low the weaker. With 2.8 now and 1.2 before,
        // lead clears the rival, but low stops a split at level 2.5. Both stay 0 for entries not
        // examined.
        std::array<float, TrackerFrame::kMaximumNotes> lead {};
        std::array<float, TrackerFrame::kMaximumNotes> low {};
        for (int32_t i = 0; i < stages::ValidCount (inner); ++i)
        {
            const auto index = static_cast<size_t> (i);
            const auto& record = hop.notes[index];
            if (record.examined == 0)
                continue;
            if (settings.mode == 5)
            {
                // 2 lies above the 1 that clears a rival and the 1.5 that refuses or ends a merge,
                // but below the default split level of 2.5.
                lead[index] = low[index] = 2.0f;
                if (vetoed.measured[index] != 0)
                    vetoed.notes[index].rival = 0;
                continue;
            }
            const float current = Evidence (record.current, settings);
            const float previous = settings.usePreviousBlock ? Evidence (record.previous, settings) : current;
            lead[index] = std::max (current, previous);
            low[index] = std::min (current, previous);
            if (vetoed.measured[index] != 0 && lead[index] >= 1.0f)
                vetoed.notes[index].rival = 0;
        }
        attackRefine.Refine (out, inner, vetoed, attackDefaults);

        if (settings.splitLevel <= 0.0f && settings.mergeScore <= 0.0f)
            return;
        PassKeys (out, hop, settings, lead, low);
    }

    void OddPartialRefiner::PassKeys (TrackerFrame& out, const OddPartialHopRecord& hop,
                                      const OddPartialSettings& settings,
                                      const std::array<float, TrackerFrame::kMaximumNotes>& lead,
                                      const std::array<float, TrackerFrame::kMaximumNotes>& low) noexcept
    {
        const uint64_t t = out.header;
        // Within this span after a split, a new key on the same number inherits the split's output
        // key, so one re-attack does not yield two new keys. At 44100 Hz it is 1102 samples.
        const uint64_t splitMergeSpan = Samples (rate, 0.025);
        const uint64_t leastAge = Samples (rate, 0.057);
        const uint64_t leastExamined = Samples (rate, 0.020);
        const uint64_t hold = Samples (rate, settings.holdMs * 0.001);
        const float weakLevel = 0.55f * settings.splitLevel;

        // Built apart from memory, because later entries still search the previous hop's slots.
        // Only current entries are carried over, so a vanished note can be matched for one hop
        // only.
        std::array<NoteMemory, TrackerFrame::kMaximumNotes> work {};
        for (int32_t i = 0; i < stages::ValidCount (out); ++i)
        {
            const auto index = static_cast<size_t> (i);
            const uint64_t k = out.notes[i].key;
            const int32_t n = stages::NoteNumber (out.notes[i].pitch);
            const auto& record = hop.notes[index];
            const bool examined = record.examined != 0;

            const NoteMemory* continuing = nullptr;
            const NoteMemory* sameNumber = nullptr;
            int32_t withNumber = 0;
            for (const auto& slot : memory)
            {
                if (slot.sourceKey == 0)
                    continue;
                if (slot.sourceKey == k)
                    continuing = &slot;
                if (slot.noteNumber == n)
                {
                    ++withNumber;
                    sameNumber = &slot;
                }
            }

            // By default the key passes through unchanged. sourceKey keeps the incoming key for
            // next hop's lookup, whatever outputKey becomes.
            NoteMemory w { k, k, t, 0, 0, n, 0, false, 0 };
            bool eligible = true;
            if (continuing != nullptr)
            {
                w = *continuing;
                if (w.noteNumber != n)
                {
                    // The evidence history belongs to the old number and starts afresh. A settled
                    // output key survives the bend, but one borrowed under a pending merge is
                    // given back.
                    w.noteNumber = n;
                    w.weakSeen = false;
                    w.weakHops = 0;
                    w.startTime = t;
                    w.splitTime = 0;
                    w.firstExamined = 0;
                    if (w.holdUntil != 0)
                        w.outputKey = k;
                    w.holdUntil = 0;
                }
                else if (w.holdUntil != 0)
                {
                    // The upper octave's onset has shown up and accounts for the even energy, so
                    // the merge becomes final and the borrowed key stays.
                    if (record.upperOnsetRecent != 0)
                        w.holdUntil = 0;
                    else if (examined && low[index] < 1.5f && t < w.holdUntil)
                        eligible = false;
                    else
                    {
                        // The wait ran out, the odd evidence reached 1.5 in both blocks, or the
                        // note is no longer examined: the merge is undone and the note takes its
                        // own key.
                        w.holdUntil = 0;
                        w.outputKey = k;
                        w.startTime = t;
                    }
                }
            }
            else if (withNumber == 1 && stages::SoleEntryWithNumber (out, n) == i
                     && ! stages::HasKey (out, sameNumber->sourceKey))
            {
                // A new key took the number of a note that has just gone.
                if (sameNumber->splitTime != 0 && t - sameNumber->splitTime <= splitMergeSpan)
                    w.outputKey = sameNumber->outputKey;
                else if (settings.mergeScore > 0.0f && examined && record.evenOnsetScore >= settings.mergeScore
                         && lead[index] < 1.5f)
                {
                    // sameNumber is not null here, because withNumber == 1 was tested first.
                    // startTime stays at t, so a merged note must age anew before it can split.
                    w.outputKey = sameNumber->outputKey;
                    if (record.upperOnsetRecent == 0)
                    {
                        // Without an upper onset the merge is provisional, and no split may happen
                        // while it is pending.
                        w.holdUntil = t + hold;
                        eligible = false;
                    }
                }
            }

            if (! examined)
            {
                // The zero evidence of an unexamined entry would otherwise pass for weakness and
                // prepare a split.
                w.weakSeen = false;
                w.weakHops = 0;
                w.firstExamined = 0;
            }
            else
            {
                if (w.firstExamined == 0)
                    w.firstExamined = t;
                if (lead[index] < weakLevel)
                {
                    // Two weak hops in a row are needed, below 1.375 at the default split level.
                    // weakSeen then outlasts middling hops, while weakHops stops at 5.
                    if (w.weakHops > 0)
                        w.weakSeen = true;
                    w.weakHops = std::min (w.weakHops, 4) + 1;
                }
                else
                    w.weakHops = 0;
                if (continuing != nullptr && eligible && settings.splitLevel > 0.0f && w.weakSeen
                    && low[index] >= settings.splitLevel && t - w.startTime >= leastAge
                    && t - w.firstExamined >= leastExamined)
                {
                    // The increment comes before the OR, so the first split key is bit 58 plus 1.
                    w.outputKey = ++keyCounter | kKeyFlag;
                    // Restarting the age keeps the next split at least 57 ms away, and clearing
                    // the weak state below demands new weak hops first.
                    w.splitTime = w.startTime = t;
                    w.weakSeen = false;
                    w.weakHops = 0;
                }
            }
            out.notes[i].key = w.outputKey;
            work[index] = w;
        }
        memory = work;
    }
}
