/*
 * Decides when a note an octave above a sounding low note is real, and then gives it a fresh key
 * or adds it to the frame. Each hop passes through four stages: input keys are mapped to output
 * keys through the previous hop's slots, candidates advance their per-pitch records, at most one
 * winner is confirmed, and held notes are appended. The state carries slots, records and the key
 * counter between hops, so calls must follow the frames in time order. The input frame is left
 * untouched and an edited copy is returned.
 */
#include "tracker_engine/stages/uppermotion/UpperConfirmState.h"

#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/FrameReading.h"

#include <algorithm>

namespace uppermotion
{
    namespace
    {
        // The fraction is cut off: 0.038 s at 44100 gives 1675 samples, not 1676.
        uint64_t Samples (int32_t rate, double seconds) noexcept
        {
            return static_cast<uint64_t> (static_cast<double> (rate) * seconds);
        }

        // How much newer than the low note's own partials an absent upper note's must be to be added: a re-pluck
        // renews the low note's partials and its octave's alike (measured 1.3 to 1.8 times on plucked strings, against
        // 2.1 to 5 for a note picked over it).
        constexpr float kAddedNovelty = 1.9f;

        // Guards the indexing of state.records, which has one entry per upper pitch.
        bool IsUpperKey (int32_t pitch) noexcept
        {
            return pitch >= UpperConfirmState::kFirstUpper
                   && pitch < UpperConfirmState::kFirstUpper + UpperConfirmState::kUpperNotes;
        }
    }

    TrackerFrame ConfirmUpperNotes (UpperConfirmState& state, const UpperCandidateSet& set,
                                    const UpperConfirmSettings& settings) noexcept
    {
        using Slot = UpperConfirmState::KeySlot;
        using Record = UpperConfirmState::NoteRecord;

        const TrackerFrame& frame = set.frame;
        const uint64_t now = frame.header;
        const int32_t count = stages::NoteCount (frame);
        const auto since = [now] (uint64_t time) { return now - time; };

        TrackerFrame out = frame;
        out.count = count;
        std::array<Slot, TrackerFrame::kMaximumNotes> slots {};
        std::array<int32_t, TrackerFrame::kMaximumNotes> pitches {};
        for (int32_t i = 0; i < count; ++i)
            pitches[static_cast<size_t> (i)] = stages::RoundedPitch (frame.notes[i].pitch);

        // Key continuity: a note keeps the key it was reported under; a new inner note at a confirmed upper pitch
        // takes over the confirmed key.
        const auto frameHoldsKey = [&] (uint64_t key) {
            for (int32_t j = 0; j < count; ++j)
                if (frame.notes[j].key == key)
                    return true;
            return false;
        };
        for (int32_t i = 0; i < count; ++i)
        {
            const uint64_t key = frame.notes[i].key;
            const int32_t pitch = pitches[static_cast<size_t> (i)];
            auto& slot = slots[static_cast<size_t> (i)];
            const auto old = std::find_if (state.slots.begin(), state.slots.end(),
                                           [key] (const Slot& s) { return s.inKey == key; });
            if (old != state.slots.end())
            {
                // A note that moves to another semitone under the same key keeps its output key,
                // but its age starts again, and the age tests below rely on that.
                slot = { key, old->outKey, old->pitch == pitch ? old->since : now, pitch };
            }
            else
            {
                slot = { key, key, now, pitch };
                if (IsUpperKey (pitch))
                {
                    Record& r = state.records[static_cast<size_t> (pitch - UpperConfirmState::kFirstUpper)];
                    const auto carried = [&r] (const Slot& s) { return s.inKey == r.inKey && s.outKey == r.key; };
                    // A hand-over needs the confirmed note to have been carried in the previous
                    // hop, to be gone from this frame, and to have been confirmed at most 38 ms
                    // ago. state.slots still describes the previous hop here.
                    const bool handOver = r.inKey != 0
                                          && std::any_of (state.slots.begin(), state.slots.end(), carried)
                                          && ! frameHoldsKey (r.inKey)
                                          && since (r.confirmTime) <= Samples (state.rate, 0.038);
                    if (r.key != 0 && (r.held || handOver))
                    {
                        slot.outKey = r.key;
                        // The tracker now reports the pitch itself, so the held copy must stop or
                        // the note would be wanted twice.
                        r.held = false;
                        r.inKey = key;
                    }
                }
            }
            out.notes[i].key = slot.outKey;
        }

        // Evaluation: every candidate follows its record's streak; the strongest one that completes it wins. An absent
        // upper note is added only when its partials are newer than the low note's.
        std::array<bool, UpperConfirmState::kUpperNotes> touched {};
        std::array<const UpperCandidate*, UpperConfirmState::kUpperNotes> candidateOf {};
        const UpperCandidate* best = nullptr;
        int32_t bestUpper = -1;
        float bestScore = 0.0f;
        const int32_t candidates = count > 0 ? std::clamp (set.count, 0, TrackerFrame::kMaximumNotes) : 0;
        for (int32_t ci = 0; ci < candidates; ++ci)
        {
            const UpperCandidate& c = set.candidates[static_cast<size_t> (ci)];
            const int32_t upper = c.lowerPitch + 12;
            if (! IsUpperKey (upper))
                continue;
            int32_t lowerCount = 0, upperCount = 0, f = -1, g = -1;
            for (int32_t i = 0; i < count; ++i)
            {
                if (pitches[static_cast<size_t> (i)] == c.lowerPitch)
                {
                    ++lowerCount;
                    f = i;
                }
                if (pitches[static_cast<size_t> (i)] == upper)
                {
                    ++upperCount;
                    g = i;
                }
            }
            // With two notes on the low pitch it is unclear which key the record should follow.
            // Skipping also leaves the record untouched, so the last loop resets it.
            if (lowerCount != 1)
                continue;

            const auto index = static_cast<size_t> (upper - UpperConfirmState::kFirstUpper);
            Record& r = state.records[index];
            touched[index] = true;
            candidateOf[index] = &c;
            // A new key on the low note means the evidence gathered so far belongs to another
            // note. Filling the ring with the present level makes the mean equal to it, so an
            // absent upper note cannot pass the 1.18 rise test in this hop.
            if (r.lowerKey != frame.notes[f].key)
            {
                r.streak = 0;
                r.armed = true;
                r.lowerKey = frame.notes[f].key;
                r.levelRing.fill (c.upperLevel);
                r.pendingTime = 0;
            }

            const auto e = static_cast<size_t> (std::clamp (settings.evidenceIndex, 0, 5));
            const float shortScore = c.shortEvidence[e];
            const float longScore = c.longEvidence[e];
            const float level = c.upperLevel;
            const float longWeight = settings.longWeight;
            const float unsharedWeight = settings.unsharedWeight;
            const uint64_t lowerAge = since (slots[static_cast<size_t> (f)].since);

            bool ok = true;
            float meanLevel = level;
            if (settings.checks != 0)
            {
                const auto ring = [&r] (int32_t k) { return r.levelRing[static_cast<size_t> ((r.ringIndex + k) & 7)]; };
                // ringIndex is the next slot to be overwritten and so the oldest. The mean
                // therefore covers the three oldest of eight stored levels and must be taken
                // before the current level is written.
                meanLevel = (ring (0) + ring (1) + ring (2)) / 3.0f;
                r.levelRing[static_cast<size_t> (r.ringIndex)] = level;
                r.ringIndex = (r.ringIndex + 1) & 7;
                // With a mean of 0.01, an absent note needs a level of 0.011815, while one already
                // in the frame needs just 0.009115.
                if ((settings.checks & UpperConfirmSettings::levelRise) != 0)
                    ok = level >= (g >= 0 ? 0.91f : 1.18f) * meanLevel + 1.5e-5f;
                if ((settings.checks & UpperConfirmSettings::balance) != 0)
                    ok = ok && c.shortEvidence[1] >= 0.48f * c.shortEvidence[2] && c.explainedShare >= 0.35f;
                if ((settings.checks & UpperConfirmSettings::unshared) != 0)
                    ok = ok && c.unsharedShare >= 0.55f;
                if ((settings.checks & UpperConfirmSettings::lowerAge) != 0)
                    ok = ok && lowerAge >= Samples (state.rate, 0.055);
                if ((settings.checks & UpperConfirmSettings::evenOdd) != 0)
                    ok = ok && c.shortEvidence[4] >= 0.62f * c.shortEvidence[5];
            }

            // The long evidence is capped at 1.5 times the short, so old energy cannot carry a
            // weak present. With both weights 0.5, a share of 0.5, short 0.4 and long 1.0, the cap
            // gives 0.6, the mix 0.5 and the score 0.75 * 0.5 = 0.375.
            const float score = (c.unsharedShare * unsharedWeight + (1.0f - unsharedWeight))
                                * ((1.0f - longWeight) * shortScore + longWeight * std::min (longScore, 1.5f * shortScore));
            // Re-arming well below the confirm level gives hysteresis: with a level of 0.5 the
            // score must drop under 0.32 before a used-up record can count again, so one lasting
            // note is not confirmed over and over.
            if (score < 0.64f * settings.confirmLevel)
            {
                r.streak = 0;
                r.armed = true;
            }

            bool eligible = c.analysedHops >= 7 && lowerAge >= Samples (state.rate, 0.014) && upperCount <= 1;
            if (eligible)
            {
                // A note already present must have kept its pitch for 48 ms before it can be given
                // a new key. An absent one needs a free place in the frame and clearly newer
                // partials: a low novelty of 0.4 asks for at least 0.76 above.
                if (g >= 0)
                    eligible = (settings.upperModes & UpperConfirmSettings::rekeyPresent) != 0
                               && since (slots[static_cast<size_t> (g)].since) >= Samples (state.rate, 0.048);
                else
                    eligible = (settings.upperModes & UpperConfirmSettings::addAbsent) != 0
                               && count < TrackerFrame::kMaximumNotes
                               && c.upperNovelty >= kAddedNovelty * c.lowerNovelty;
                // Confirmations at one pitch stay at least 74 ms apart; a confirmTime of 0 stands
                // for none yet.
                eligible = eligible && ! r.held
                           && (r.confirmTime == 0 || since (r.confirmTime) >= Samples (state.rate, 0.074));
            }

            float competing = -1.0f;
            if (r.pendingTime != 0)
            {
                const uint64_t wait = since (r.pendingTime);
                // Leaves the pending data as it is until 256 samples have passed. The record is
                // already marked as touched, so the last loop does not clear it.
                if (wait < 256)
                    continue;
                const bool present = g >= 0;
                const float a = present ? 0.75f : 0.88f;
                const float b = present ? 0.9f : 1.09f;
                // The second look must fall exactly 256 samples after the first; a later one
                // discards the attempt. For an absent note with pending level 0.020 and mean
                // 0.015, the level must still reach max(0.0176, 0.01635) = 0.0176. The presence of
                // the upper note must not have changed in between.
                if (wait == 256 && eligible && r.pendingUpperPresent == present
                    && level >= std::max (a * r.pendingLevel, b * r.pendingMeanLevel)
                    && longScore >= 0.19f * r.pendingScore && c.unsharedShare > 0.22f
                    && (c.lowerNovelty <= 0.85f * r.pendingLowerNovelty + 0.2f
                        || c.shortEvidence[4] > 0.45f * c.shortEvidence[5]))
                    competing = r.pendingScore;
                // Passed or failed, the attempt is spent, and disarming makes the score fall below
                // the re-arm level in a later hop before another can begin.
                r.pendingTime = 0;
                r.streak = 0;
                r.armed = false;
            }
            else if (eligible && ok && r.armed && score >= settings.confirmLevel)
            {
                // The clamp keeps a completed streak at confirmHops, so without twoStep a
                // candidate that loses to a stronger one competes again in the next hop if it
                // still qualifies.
                r.streak = std::min (r.streak + 1, settings.confirmHops);
                if (r.streak == settings.confirmHops)
                {
                    if ((settings.checks & UpperConfirmSettings::twoStep) != 0)
                    {
                        r.pendingTime = now;
                        r.pendingScore = score;
                        r.pendingLevel = level;
                        r.pendingLowerNovelty = c.lowerNovelty;
                        r.pendingMeanLevel = meanLevel;
                        r.pendingUpperPresent = g >= 0;
                        r.armed = false;
                        r.streak = 0;
                    }
                    else
                    {
                        competing = score;
                    }
                }
            }
            else
            {
                r.streak = 0;
            }

            // The initial -1 can never win against a best score that starts at 0, and on a tie the
            // earlier candidate stays.
            if (competing > bestScore)
            {
                best = &c;
                bestScore = competing;
                bestUpper = g;
            }
        }

        // Confirmation of the winner.
        if (best != nullptr)
        {
            Record& r = state.records[static_cast<size_t> (best->lowerPitch + 12 - UpperConfirmState::kFirstUpper)];
            state.keyCounter += 1;
            r.key = state.keyCounter | UpperConfirmState::kKeyTag;
            r.confirmTime = now;
            r.armed = false;
            r.streak = 0;
            r.level = best->upperLevel;
            // An absent winner is held and gets appended below in this same hop; a present one is
            // merely given the new key.
            r.held = bestUpper < 0;
            r.inKey = 0;
            if (bestUpper >= 0)
            {
                r.inKey = frame.notes[bestUpper].key;
                // The slot has to change along with the output note, or the next hop would return
                // to the old key.
                slots[static_cast<size_t> (bestUpper)].outKey = r.key;
                out.notes[bestUpper].key = r.key;
            }
        }

        // Confirmed upper notes the inner frame lacks are reported for a short while.
        int32_t n = count;
        for (int32_t index = 0; index < UpperConfirmState::kUpperNotes; ++index)
        {
            Record& r = state.records[static_cast<size_t> (index)];
            const int32_t upper = UpperConfirmState::kFirstUpper + index;
            // Without a usable candidate in this hop, the streak, the pending attempt and the held
            // note all end. The key and confirmTime survive, so the 74 ms spacing still applies.
            if (! touched[static_cast<size_t> (index)])
            {
                r.pendingTime = 0;
                r.streak = 0;
                r.armed = true;
                r.held = false;
                continue;
            }
            if (! r.held)
                continue;
            const float level = candidateOf[static_cast<size_t> (index)]->upperLevel;
            bool outHolds = false;
            for (int32_t i = 0; i < n; ++i)
                outHolds = outHolds || stages::RoundedPitch (out.notes[i].pitch) == upper;
            const uint64_t age = since (r.confirmTime);
            // A held note ends when its pitch is already in the output, the frame is full or 79 ms
            // have passed. After 17 ms it also ends on decay: with a peak of 0.02, once the level
            // is below 0.0064.
            if (outHolds || n == TrackerFrame::kMaximumNotes || age > Samples (state.rate, 0.079)
                || (age > Samples (state.rate, 0.017) && 0.32f * r.level > level))
            {
                r.held = false;
                continue;
            }
            // Keeps the peak since confirmation, so the decay test compares with the loudest hop
            // and not the latest.
            r.level = std::max (level, r.level);
            out.notes[n] = { r.key, static_cast<float> (upper), static_cast<float> (live::NoteFrequency (upper)) };
            ++n;
        }
        out.count = n;
        // Stored last, since the key mapping above reads the previous hop's slots. Appended notes
        // get no slot; their records carry them on.
        state.slots = slots;
        return out;
    }
}
