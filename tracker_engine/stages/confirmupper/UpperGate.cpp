/*
 * Decides hop by hop which proposed upper notes reach the output frame. GateUpperNotes matches
 * each tagged proposal to its candidate from the previous hop by key, lets it wait, has it scored
 * once and then applies the stored verdict on later hops. The state carries the candidates, the
 * mapping from inner to output keys and the octave flags between calls, so it must see the hops in
 * order. The new candidates and mapping are built beside the old ones and replace them at the end.
 */
#include "tracker_engine/stages/confirmupper/UpperGate.h"

#include "tracker_engine/stages/FrameReading.h"
#include "tracker_engine/stages/confirmupper/UpperGateAnalyser.h"

#include <algorithm>

namespace confirmupper
{
    UpperGateSettings GateSettingsForProfile (int32_t profile, int32_t rate) noexcept
    {
        const bool high = rate == 48000;
        // A threshold of 0 confirms and one of 2 rejects without a score. With 0 hops a candidate
        // is judged in the hop in which it appears.
        switch (profile)
        {
            case 2: return { 0, 0.0f };
            case 4: return { 2, 0.0f };
            case 5: return { 1, high ? 0.711355805f : 0.703933895f };
            case 6: return { 4, high ? 0.450438499f : 0.497031778f };
            case 7: return { 2, high ? 0.750585437f : 0.766456962f };
            case 8: return { 2, 2.0f };
            default: return { 2, high ? 0.625599861f : 0.543530643f };
        }
    }

    namespace
    {
        constexpr uint64_t kProposedTag = 0xf9;

        void Record (GateReport* report, const GateReport::Event& event) noexcept
        {
            // Events beyond the capacity are dropped; the gate's decisions do not depend on the
            // report.
            if (report != nullptr && report->count < GateReport::kCapacity)
                report->events[static_cast<size_t> (report->count++)] = event;
        }
    }

    TrackerFrame GateUpperNotes (UpperGateState& state, const TrackerFrame& inner, const TrackerFrame& proposed,
                                 const UpperGateSettings& settings, UpperGateAnalyser& analyser,
                                 GateReport* report) noexcept
    {
        using Candidate = UpperGateState::Candidate;
        // Stamps are compared with 128 times the hop count, so the header has to advance by 128
        // per hop.
        const uint64_t now = inner.header;
        const int32_t innerCount = stages::NoteCount (inner);

        TrackerFrame out = inner;
        out.count = innerCount;
        if (report != nullptr)
            report->count = 0;
        std::array<Candidate, TrackerFrame::kMaximumNotes> candidates {};
        std::array<UpperGateState::InnerEntry, TrackerFrame::kMaximumNotes> innerMap {};

        std::array<bool, 128> lowSounding {};
        for (int32_t i = 0; i < innerCount; ++i)
        {
            // Indexed by the note an octave above the sounding one: an inner note at 45 marks 57.
            const int32_t above = stages::RoundedPitch (inner.notes[i].pitch) + 12;
            if (above >= 0 && above < 128)
                lowSounding[static_cast<size_t> (above)] = true;
        }
        // A flag ends as soon as the low note is missing for one hop, and the low note's return
        // does not restore it.
        for (size_t note = 0; note < state.addedOverLow.size(); ++note)
            state.addedOverLow[note] = state.addedOverLow[note] && lowSounding[note];

        for (int32_t i = 0; i < innerCount; ++i)
        {
            const uint64_t key = inner.notes[i].key;
            // A note confirmed on an earlier hop keeps its confirmed key here even if it is not
            // proposed again.
            const auto mapped = std::find_if (state.innerMap.begin(), state.innerMap.end(),
                                              [key] (const auto& entry) { return entry.innerKey == key; });
            const uint64_t outKey = mapped != state.innerMap.end() ? mapped->outKey : key;
            innerMap[static_cast<size_t> (i)] = { key, outKey, stages::RoundedPitch (inner.notes[i].pitch) };
            out.notes[i].key = outKey;
        }

        const int32_t proposedCount = stages::NoteCount (proposed);
        if (proposedCount > 0)
        {
            // Chosen so that the common comparison below gives the fixed verdict: 1 passes any
            // threshold up to 0, and 0 fails any above 1.
            const float defaultScore = settings.threshold <= 0.0f ? 1.0f : 0.0f;
            const auto minimumAge = static_cast<uint64_t> (128 * settings.hops);
            const bool scoreless = settings.threshold <= 0.0f || settings.threshold > 1.0f;
            int32_t outCount = innerCount;
            for (int32_t i = 0; i < proposedCount; ++i)
            {
                const TrackerNote& note = proposed.notes[i];
                // A skipped position leaves an empty candidate, so nothing is remembered for it.
                if ((note.key >> 56) != kProposedTag)
                    continue;
                const int32_t pitch = stages::RoundedPitch (note.pitch);
                // Relies on the proposal keeping the inner notes at their positions, with added
                // notes after them.
                const bool hasInner = i < innerCount;
                const uint64_t innerKey = hasInner ? inner.notes[i].key : 0;

                Candidate& candidate = candidates[static_cast<size_t> (i)];
                // Looked up by key because a note's position can change between hops.
                const auto known = std::find_if (state.candidates.begin(), state.candidates.end(),
                                                 [&note] (const Candidate& c) { return c.key == note.key; });
                if (known != state.candidates.end())
                {
                    candidate = *known;
                }
                else
                {
                    // The inner note must already have stood at this pitch on the previous hop.
                    // Otherwise the candidate is linked to key 0 and, for an inner note with a
                    // non-zero key, the check below breaks it in this same hop.
                    const bool stoodThere = hasInner && std::any_of (state.innerMap.begin(), state.innerMap.end(),
                                                                     [innerKey, pitch] (const auto& entry) {
                                                                         return entry.innerKey == innerKey && entry.note == pitch;
                                                                     });
                    candidate = { note.key, now, stoodThere ? innerKey : 0, pitch, UpperGateState::pending };
                    Record (report, { GateReport::appeared, pitch, now, note.key, stoodThere, -1.0f });
                    // Applies to added notes only; a proposal standing on an inner note is still
                    // judged.
                    if (! hasInner && pitch >= 0 && pitch < 128 && state.addedOverLow[static_cast<size_t> (pitch)])
                    {
                        candidate.status = UpperGateState::rejected;
                        Record (report, { GateReport::rejected, pitch, now, note.key, 0, -1.0f });
                    }
                }

                const uint8_t linked = candidate.innerKey != 0 ? 1 : 0;
                if (candidate.status == UpperGateState::pending)
                {
                    // The evidence belongs to one inner note at one pitch, so a change of either
                    // ends the candidate before it can be scored.
                    if (hasInner && (innerKey != candidate.innerKey || pitch != candidate.note))
                    {
                        candidate.status = UpperGateState::broken;
                        Record (report, { GateReport::broken, candidate.note, candidate.firstStamp, candidate.key, linked, -1.0f });
                    }
                    else if (now - candidate.firstStamp >= minimumAge)
                    {
                        // Score assumes an appearance exactly settings.hops hops ago. With 2 hops,
                        // a candidate first seen at stamp 12800 is judged at 13056.
                        const float score = scoreless ? defaultScore : analyser.Score (candidate.note, settings.hops);
                        candidate.status = score >= settings.threshold ? UpperGateState::confirmed : UpperGateState::rejected;
                        // The status doubles as the event kind, so the values of confirmed and
                        // rejected must stay equal in both enums.
                        Record (report, { candidate.status, candidate.note, candidate.firstStamp, candidate.key, linked, score });
                    }
                }

                // Reached on the hop of the verdict and on later hops alike, since the stored
                // status stays confirmed while the key keeps being proposed.
                if (candidate.status == UpperGateState::confirmed)
                {
                    if (hasInner)
                    {
                        out.notes[i].key = candidate.key;
                        // Stored so that later hops map the inner key to the confirmed one.
                        innerMap[static_cast<size_t> (i)].outKey = candidate.key;
                    }
                    else
                    {
                        // Packed directly behind the notes already let through, so added notes
                        // that are held back leave no gap. outCount cannot pass i here, since each
                        // addition uses up one proposed position.
                        out.notes[outCount++] = note;
                        if (pitch >= 0 && pitch < 128)
                            state.addedOverLow[static_cast<size_t> (pitch)] = lowSounding[static_cast<size_t> (pitch)];
                    }
                }
            }
            out.count = outCount;
        }

        if (report != nullptr)
            for (const Candidate& old : state.candidates)
            {
                if (old.key == 0 || old.status != UpperGateState::pending
                    || std::any_of (candidates.begin(), candidates.end(), [&old] (const Candidate& c) { return c.key == old.key; }))
                    continue;
                // A pending candidate that is no longer proposed counts as broken when another
                // inner note now holds its pitch, and as vanished otherwise.
                const bool displaced = std::any_of (innerMap.begin(), innerMap.begin() + innerCount, [&old] (const auto& entry) {
                    return entry.note == old.note && entry.innerKey != old.innerKey;
                });
                Record (report, { displaced ? GateReport::broken : GateReport::vanished, old.note, old.firstStamp, old.key,
                                  static_cast<uint8_t> (old.innerKey != 0 ? 1 : 0), -1.0f });
            }

        // Replaced last, because the lookups above need the previous hop's entries. A key that was
        // not proposed in this hop is forgotten and would start again as a new candidate.
        state.innerMap = innerMap;
        state.candidates = candidates;
        return out;
    }
}
