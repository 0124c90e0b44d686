/*
 * Gives an octave note a new key when the low note beneath it appears to have been picked again.
 * The remembered stage keys first go back on notes that still sound, then at most one candidate is
 * chosen and its octave note restarted. Lookups use the inner frame, because keys in the outgoing
 * copy may already be replaced.
 */
#include "tracker_engine/stages/lowerrange/LowerRangeSlots.h"

#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/jointpick/JointPickRefiner.h"

#include <algorithm>

namespace lowerrange
{
    TrackerFrame RefineLowerRangeFrame (LowerRangeSlots& S, const LowerRangeAnalysis& analysis,
                                        LowerRangeEvidence evidence) noexcept
    {
        const TrackerFrame& inner = analysis.joint.frame;
        TrackerFrame out = inner;
        const int32_t count = stages::ValidCount (inner);
        std::array<int32_t, TrackerFrame::kMaximumNotes> claimedBy;
        claimedBy.fill (-1);

        for (size_t s = 0; s < S.slots.size(); ++s)
        {
            LowerRangeSlots::Slot& slot = S.slots[s];
            if (slot.innerKey == 0)
                continue;
            const int32_t i = count == 0 ? -1 : stages::IndexOfKey (inner, slot.innerKey);
            if (i < 0)
            {
                // The inner note has gone, so the slot is freed before a restart further down
                // looks for one.
                slot = {};
                continue;
            }
            out.notes[i].key = slot.stageKey;
            claimedBy[static_cast<size_t> (i)] = static_cast<int32_t> (s);
        }

        int32_t chosen = -1;
        float best = -1.0f;
        for (int32_t n = 0; n < std::clamp (analysis.joint.count, 0, TrackerFrame::kMaximumNotes); ++n)
        {
            const jointpick::JointPickCandidate& c = analysis.joint.candidates[static_cast<size_t> (n)];
            const LowerRangeCandidate& lower = analysis.lower[static_cast<size_t> (n)];
            // The octave above the low note, used as an index into pickedLow, which stops the low
            // note that last restarted this octave from doing so again.
            const int32_t u = c.evidence.pitch + 12;
            if (c.octaveKey == 0 || c.evidence.onset + 1 < c.lowAge || u < 0 || u > 127
                || S.pickedLow[static_cast<size_t> (u)] == c.lowKey)
                continue;
            const float score = jointpick::ScoreJointPick (c);
            if (evidence.kind != 2 && score < 0.19f)
                continue;
            const float x = evidence.kind == 0   ? lower.atPick.contextJoint
                            : evidence.kind == 1 ? lower.atPick.ownJoint
                                                 : lower.bestContextJoint;
            if (x < evidence.floor)
                continue;
            const float value = evidence.kind == 2 ? x : score;
            // Strict, so the earlier candidate wins a tie.
            if (value > best)
            {
                chosen = n;
                best = value;
            }
        }
        if (chosen < 0)
            return out;

        const jointpick::JointPickCandidate& c = analysis.joint.candidates[static_cast<size_t> (chosen)];
        const int32_t j = stages::IndexOfKey (inner, c.octaveKey);
        if (j < 0)
            return out;
        // An already restarted note keeps its slot and gets a newer key; a second slot would claim
        // the same inner note twice.
        int32_t s = claimedBy[static_cast<size_t> (j)];
        if (s < 0)
        {
            const auto free = std::find_if (S.slots.begin(), S.slots.end(),
                                            [] (const LowerRangeSlots::Slot& slot) { return slot.innerKey == 0; });
            if (free == S.slots.end())
                return out;
            s = static_cast<int32_t> (free - S.slots.begin());
        }
        // The count is raised first, so keys differ from the bare tag, and from each other while
        // it fits in 56 bits.
        const uint64_t key = LowerRangeSlots::kKeyTag | ++S.keyCounter;
        S.slots[static_cast<size_t> (s)] = { c.octaveKey, key };
        out.notes[j].key = key;
        // Recorded only once the restart has happened, so a candidate left without a slot can come
        // back at a later hop.
        S.pickedLow[static_cast<size_t> (c.evidence.pitch + 12)] = c.lowKey;
        return out;
    }
}
