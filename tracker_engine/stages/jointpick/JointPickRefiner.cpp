/*
 * Rewrites a hop's frame in two passes over the state in the refiner. The first pass carries
 * existing holds forward: it renames the inner note a hold is bound to, or keeps an added note
 * sounding until an inner note arrives at its pitch. The second scores the candidates and opens at
 * most one new hold. Holds go first because the second pass reads both the updated holds and the
 * room left in the output frame.
 */
#include "tracker_engine/stages/jointpick/JointPickRefiner.h"

#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/NoteNumber.h"

#include <algorithm>

namespace jointpick
{
    namespace
    {
        int32_t FirstAtMidiKey (const TrackerFrame& frame, int32_t midi) noexcept
        {
            for (int32_t i = 0; i < stages::ValidCount (frame); ++i)
                if (stages::MidiKey (frame.notes[i].pitch) == midi)
                    return i;
            return -1;
        }

        // Appends the equal-tempered note when the frame has room.
        void AddNote (TrackerFrame& frame, uint64_t key, int32_t midi) noexcept
        {
            const int32_t count = stages::ValidCount (frame);
            if (count >= TrackerFrame::kMaximumNotes)
                return;
            frame.notes[count] = { key, static_cast<float> (midi), static_cast<float> (live::NoteFrequency (midi)) };
            frame.count = count + 1;
        }
    }

    // A weighted sum behind a gate of minimum values. For example, evenRatio 0.5, evenGain 0.1,
    // evenSnr 5 (capped at 4), evenCount 3, oddRatio 0.2 and probeRatio 0.1 give 0.34 + 0.03 +
    // 0.064 + 0.096 - 0.046 - 0.016 = 0.468.
    float ScoreJointPick (const JointPickCandidate& candidate) noexcept
    {
        const PairEvidence& e = candidate.evidence;
        if (e.evenCount < 2 || e.evenGain < 0.055f || e.onsetStrength < 0.14f || e.evenSnr < 0.45f)
            return -1.0f;
        float score = 0.68f * e.evenRatio;
        score += 0.3f * e.evenGain;
        score += 0.016f * std::min (4.0f, e.evenSnr);
        score += 0.032f * static_cast<float> (e.evenCount);
        score -= 0.23f * e.oddRatio;
        score -= 0.16f * e.probeRatio;
        return score;
    }

    TrackerFrame RefineJointPickFrame (JointPickRefiner& refiner, const JointPickAnalysis& analysis,
                                       JointPickSettings settings, int32_t rate) noexcept
    {
        const TrackerFrame& inner = analysis.frame;
        // Notes are only renamed or appended in the copy, so an index found in inner names the
        // same note in out.
        TrackerFrame out = inner;
        const auto waitLimit = static_cast<uint64_t> (rate * 0.076);

        for (int32_t q = 0; q < 128; ++q)
        {
            OctaveHold& hold = refiner.holds[static_cast<size_t> (q)];
            if (hold.stageKey == 0)
                continue;
            if (hold.innerKey != 0)
            {
                if (const int32_t i = stages::IndexOfKey (inner, hold.innerKey); i >= 0)
                    out.notes[i].key = hold.stageKey;
                else
                    hold = {};
                continue;
            }
            hold.waitHops += 1;
            // Adoption is tried before the time limit, so an inner note that arrives just as the
            // wait runs out still takes over the stage key without a break.
            if (const int32_t i = FirstAtMidiKey (inner, q); i >= 0)
            {
                hold.innerKey = inner.notes[i].key;
                out.notes[i].key = hold.stageKey;
            }
            else if (static_cast<uint64_t> (hold.waitHops) * live::kHopLength > waitLimit)
                hold = {};
            else if (stages::HasKey (inner, hold.lowKey) && stages::ValidCount (out) < TrackerFrame::kMaximumNotes)
                AddNote (out, hold.stageKey, q);
            else
                hold = {};
        }

        const JointPickCandidate* chosen = nullptr;
        float best = -1.0f;
        for (int32_t n = 0; n < std::clamp (analysis.count, 0, TrackerFrame::kMaximumNotes); ++n)
        {
            const JointPickCandidate& c = analysis.candidates[static_cast<size_t> (n)];
            const int32_t u = c.evidence.pitch + 12;
            // A low note already picked at this octave key is passed over, so it does not restart
            // the octave again on each young hop.
            if (u < 0 || u > 127 || refiner.pickedLow[static_cast<size_t> (u)] == c.lowKey)
                continue;
            const bool roomToAdd = settings.insertAbsent == 1 && stages::ValidCount (out) < TrackerFrame::kMaximumNotes;
            // An onset that began after the low note is required: at lowAge 10, onset 8 is
            // rejected (9 < 10) and onset 9 is kept.
            if ((c.octaveKey == 0 && ! roomToAdd) || c.evidence.onset + 1 < c.lowAge)
                continue;
            const OctaveHold& held = refiner.holds[static_cast<size_t> (u)];
            if (held.stageKey != 0 && (c.octaveKey == 0 || held.innerKey != c.octaveKey))
                continue;
            // The inner octave note may already be bound to a hold at another MIDI key; a second
            // hold would give one note two stage keys.
            if (c.octaveKey != 0
                && std::any_of (refiner.holds.begin(), refiner.holds.end(), [&] (const OctaveHold& other) {
                       return &other != &held && other.innerKey == c.octaveKey;
                   }))
                continue;
            const float score = ScoreJointPick (c);
            // Starting best at -1 with a strict comparison keeps gated candidates out whatever the
            // threshold, and the earlier candidate wins a tie.
            if (score >= settings.threshold && score > best)
            {
                chosen = &c;
                best = score;
            }
        }
        if (chosen == nullptr)
            return out;

        const int32_t u = chosen->evidence.pitch + 12;
        // The counter is raised before use, so the first key ends in 1.
        const uint64_t key = JointPickRefiner::kKeyTag | ++refiner.keyCounter;
        refiner.pickedLow[static_cast<size_t> (u)] = chosen->lowKey;
        if (const int32_t i = FirstAtMidiKey (inner, u); i >= 0)
            out.notes[i].key = key;
        else
            AddNote (out, key, u);
        // An added note has octaveKey 0, which puts its hold in the waiting state from the next
        // hop on.
        refiner.holds[static_cast<size_t> (u)] = { key, chosen->octaveKey, chosen->lowKey, 0 };
        return out;
    }
}
