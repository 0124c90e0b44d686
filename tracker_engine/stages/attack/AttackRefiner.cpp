/*
 * Decides the key of each note by comparing the hop with the key slots of the last one. A note
 * whose inner key continues inherits its slot, and a pending attack there is confirmed, dropped or
 * left waiting. A note with a new inner key at a known number is judged as a re-attack and may
 * start pending. The rebuilt slots replace the old ones after the loop, so Refine has to see each
 * hop once and in order.
 */
#include "tracker_engine/stages/attack/AttackRefiner.h"

#include "tracker_engine/stages/FrameQueries.h"

#include <algorithm>
#include <cmath>

namespace attack
{
    void AttackRefiner::Reset() noexcept
    {
        slots = {};
        keyCounter = 0;
    }

    bool AttackRefiner::Confirms (const KeySlot& slot, const AttackAnalysisRecord& record,
                                  const AttackSettings& settings) const noexcept
    {
        const bool adaptive = settings.mode != 4 && settings.adaptiveDominance;
        const float dominance = slot.attack.dominance;
        // The ratio must beat the one measured at the re-attack: dominance 0.7 asks for 0.76 here
        // and 0.784 in the second rule, while 0.3 falls back to the floors 0.6 and 0.42.
        const float level1 = adaptive ? std::max (dominance + 0.06f, 0.6f) : 0.65f;
        const float level2 = adaptive ? std::max (1.12f * dominance, 0.42f) : 0.65f;
        for (int32_t i = 0; i < record.sustain.count; ++i)
        {
            const auto& candidate = record.sustain.records[static_cast<size_t> (i)].candidate;
            // Only a repick candidate with the slot's own inner key can confirm it; one for
            // another note has no say.
            if (candidate.key != slot.innerKey)
                continue;
            const auto& m = record.sustain.records[static_cast<size_t> (i)].withContext;
            const float ratio = (m.onsetScore + 0.25f) / (m.rivalOnsetScore + 0.25f);
            if (candidate.measurement.growth >= 2.0f && candidate.strength >= 1.35f
                && m.onsetScore * std::sqrt (m.freshFraction) >= settings.confirmStrength && m.freshShare >= 0.26f
                && ratio >= level1)
                return true;
            if (settings.altConfirm && candidate.strength >= 1.6f && m.freshShare >= 0.5f && ratio >= level2
                && std::sqrt (m.freshFraction) * m.orthogonalScore >= std::max (settings.confirmStrength, 0.65f))
                return true;
        }
        return false;
    }

    void AttackRefiner::Refine (TrackerFrame& out, const TrackerFrame& inner, const AttackAnalysisRecord& record,
                                const AttackSettings& settings) noexcept
    {
        const uint64_t t = inner.header;
        const double window = rate * settings.confirmWindowMs * 0.001;
        const double mergeSpan = rate * 0.014;
        // A time of 0 means "never", so it has to be tested before the subtraction, which would
        // otherwise measure from the start of the stream.
        const auto within = [t] (uint64_t since, double span) {
            return since != 0 && static_cast<double> (t - since) <= span;
        };

        out = record.frame;
        // Built apart from slots, because later entries still look up last hop's state and q and
        // continuing point into it.
        std::array<KeySlot, TrackerFrame::kMaximumNotes> next {};
        const int32_t count = stages::ValidCount (inner);
        for (int32_t p = 0; p < count; ++p)
        {
            const uint64_t u = inner.notes[p].key;
            const int32_t n = stages::NoteNumber (inner.notes[p].pitch);
            const uint64_t v = record.frame.notes[p].key;
            const KeySlot* q = nullptr;
            const KeySlot* continuing = nullptr;
            for (const auto& slot : slots)
            {
                if (slot.innerKey != 0 && slot.note == n)
                    q = &slot;
                if (slot.innerKey == u)
                    continuing = &slot;
            }

            KeySlot s;
            s.innerKey = u;
            s.refinedKey = v;
            s.outKey = v;
            s.note = n;
            if (continuing != nullptr)
            {
                const KeySlot& before = *continuing;
                s = before;
                s.note = n;
                s.refinedKey = v;
                // The attack was measured for one note number with a single entry; once the number
                // changes or is shared, the pending decision no longer applies. The out key stays
                // unless the sustain logic changed its own.
                if (before.note != n || stages::SoleEntryWithNumber (inner, n) != p)
                {
                    s.pending = s.held = false;
                    if (before.refinedKey != v)
                        s.outKey = v;
                }
                else if (v != before.refinedKey)
                {
                    // The sustain logic re-keyed the note; right after a confirmed attack it stays that attack.
                    if (! within (before.confirmTime, mergeSpan))
                        s.outKey = v;
                    s.pending = s.held = false;
                }
                else if (before.pending && static_cast<double> (t - before.attackTime) > window)
                {
                    if (before.held && settings.mode == 5)
                        s.outKey = v;
                    s.pending = s.held = false;
                }
                else if (before.pending && Confirms (before, record, settings))
                {
                    // A held note has not shown its new key yet, so that key marks the attack.
                    // Otherwise it went out at the re-attack, and only a fresh one can announce
                    // the confirmation.
                    if (before.held)
                        s.outKey = v;
                    else
                        s.outKey = ++keyCounter | kKeyFlag;
                    s.pending = s.held = false;
                    s.confirmTime = t;
                }
            }
            else if (record.measured[static_cast<size_t> (p)] != 0 && q != nullptr)
            {
                // Either the sustain logic kept its key across the inner change, or the change
                // follows a confirmed attack within 14 ms; in both cases it is no new attack and
                // the out key carries on.
                if (q->refinedKey == v || within (q->confirmTime, mergeSpan))
                    s.outKey = q->outKey;
                else
                {
                    s.attack = record.notes[static_cast<size_t> (p)];
                    s.attackTime = t;
                    if (settings.mode == 4)
                        s.pending = true;
                    else if (s.attack.rival != 0 && s.attack.strength >= settings.minStrength
                             && s.attack.growth >= settings.minGrowth && s.attack.dominance <= settings.maxDominance)
                    {
                        s.pending = true;
                        // In mode 3 a strength of 0.9 holds the old key, while 1.2 lets the new
                        // one out for good, with no confirmation to follow.
                        if (settings.mode == 2 || settings.mode == 5 || (settings.mode == 3 && s.attack.strength < 1.1f))
                        {
                            s.held = true;
                            s.outKey = q->outKey;
                        }
                        else if (settings.mode == 3)
                            s.pending = false;
                    }
                }
            }
            next[static_cast<size_t> (p)] = s;
            out.notes[p].key = s.outKey;
        }
        // Notes missing from this hop lose their slots here, and with them any pending attack.
        slots = next;
    }
}
