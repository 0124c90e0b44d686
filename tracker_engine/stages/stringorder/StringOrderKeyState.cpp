/*
 * Carries each note's key from hop to hop and replaces it when the onset evidence shows a new
 * attack under an unchanged inner key. One slot per note holds the inner key, the key given out
 * and their times, so hops must arrive in time order. Evidence either decides within its own hop
 * or leaves a candidate, which the carried evidence of the next hop settles. Times, spans and lags
 * are all in input samples.
 */
#include "tracker_engine/stages/stringorder/StringOrderKeyState.h"

#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/NoteNumber.h"

#include <cmath>

namespace stringorder
{
    namespace
    {
        float Score (const OnsetPairBlocks& blocks, int32_t variant, int32_t group) noexcept
        {
            return blocks[static_cast<size_t> (variant)].group[static_cast<size_t> (group)].score;
        }
    }

    // The products are cut to whole samples: at 44100 the spans are 1940 and 1058.
    StringOrderKeyState::StringOrderKeyState (int32_t sampleRate) noexcept
        : rate (sampleRate),
          startSpan (static_cast<uint64_t> (sampleRate * 0.044)),
          joinSpan (static_cast<uint64_t> (sampleRate * 0.024))
    {
    }

    void StringOrderKeyState::Reset() noexcept
    {
        slots = {};
        slotCount = 0;
        // Fresh keys count from 1 again, so keys given out before a reset can recur after it.
        keyCounter = 0;
    }

    // Strength, excess and share must all hold. At a share of 0.64, odd 3 with even 1 passes
    // because 2.56 <= 3, while odd 3 with even 2 fails because 3.2 > 3.
    bool StringOrderKeyState::RekeyTest (const Slot& slot, const OnsetPairBlocks& blocks, int32_t side, uint64_t now,
                                         const StringOrderSettings& settings) const noexcept
    {
        const auto r = static_cast<float> (rate);
        const auto& g = blocks[static_cast<size_t> (settings.variant)].group[static_cast<size_t> (side)];
        // A lag of 0 means that no pair was found. At 44100 an odd onset more than 2557 samples
        // old is refused.
        if (g.oddLag <= 0 || static_cast<float> (g.oddLag) > 0.058f * r)
            return false;
        // The onset must be younger than the key: for a key 2000 samples old a lag of 1999 passes
        // and 2000 fails.
        if (! (now - slot.keyTime > static_cast<uint64_t> (g.oddLag)))
            return false;
        // Written so that NaN evidence fails.
        if (! (g.oddStrength >= settings.minOddStrength) || ! (g.oddExcess >= settings.minOddExcess)
            || ! ((g.oddStrength + g.evenStrength) * settings.minOddShare <= g.oddStrength))
            return false;
        if (settings.lagCheck)
        {
            // Variant 2 picks its group by its own scores, so it may differ from side. At 44100
            // the two lags may lie up to 242 samples apart.
            const int32_t s2 = Score (blocks, 2, 1) > settings.balanceWeight * Score (blocks, 2, 0) ? 1 : 0;
            const int32_t lag2 = blocks[2].group[static_cast<size_t> (s2)].oddLag;
            if (lag2 == 0 || static_cast<float> (std::abs (lag2 - g.oddLag)) > 0.0055f * r)
                return false;
        }
        return true;
    }

    TrackerFrame StringOrderKeyState::Assign (const StringOrderHop& hop, const StringOrderSettings& settings) noexcept
    {
        TrackerFrame out = hop.frame;
        const uint64_t now = out.header;
        const int32_t count = stages::ValidCount (out);
        // An empty frame leaves the slots as they were, so a note that comes back in the next
        // frame still finds its key.
        if (count == 0)
            return out;
        // The new slots are built apart, because the old ones are searched again for each note of
        // the frame.
        std::array<Slot, TrackerFrame::kMaximumNotes> next {};
        const auto testMask = static_cast<int32_t> (settings.testMask);
        for (int32_t i = 0; i < count; ++i)
        {
            const uint64_t key = out.notes[i].key;
            const int32_t pitch = stages::NoteNumber (out.notes[i].pitch);
            const auto& evidence = hop.notes[static_cast<size_t> (i)];
            int32_t keyMatch = -1;
            int32_t pitchMatch = -1;
            int32_t pitchMatches = 0;
            for (int32_t s = 0; s < slotCount; ++s)
            {
                const auto& old = slots[static_cast<size_t> (s)];
                if (old.innerKey == key)
                    keyMatch = s;
                if (old.pitch == pitch && old.innerKey != 0)
                {
                    pitchMatch = s;
                    ++pitchMatches;
                }
            }

            Slot& slot = next[static_cast<size_t> (i)];
            // The inner key and the pitch stay in the slot, so the next hop finds it again. Moving
            // keyTime to now bars another fresh key for startSpan.
            const auto issue = [&] {
                ++keyCounter;
                slot.outKey = keyCounter | kKeyFlag;
                slot.keyTime = now;
                slot.rekeyTime = now;
                slot.candidateTime = 0;
                slot.candidateSide = -1;
            };
            if (keyMatch >= 0)
            {
                const Slot old = slots[static_cast<size_t> (keyMatch)];
                slot = old;
                // A candidate lasts for one matched hop: it is cleared here and read from the copy
                // in old.
                slot.candidateSide = -1;
                slot.candidateTime = 0;
                // A pitch change keeps the key given out but restarts the 44 ms wait, and
                // rekeyTime 0 rules out a later join.
                if (old.pitch != pitch)
                {
                    slot.pitch = pitch;
                    slot.keyTime = now;
                    slot.rekeyTime = 0;
                }
                else if (now - slot.keyTime >= startSpan)
                {
                    bool issued = false;
                    // The candidate must be exactly 128 samples old, so one left from before a gap
                    // in the frames is ignored.
                    if (old.candidateTime != 0 && now - old.candidateTime == 128 && old.candidateSide >= 0
                        && (evidence.carriedFlags & testMask) != 0)
                    {
                        int32_t side = old.candidateSide;
                        if (settings.sideMode != 2 && settings.sideMode != 4)
                            side = Score (evidence.carried, settings.variant, 1)
                                           > settings.balanceWeight * Score (evidence.carried, settings.variant, 0)
                                       ? 1
                                       : 0;
                        if (RekeyTest (slot, evidence.carried, side, now, settings))
                        {
                            issue();
                            issued = true;
                        }
                    }
                    // When the carried evidence fails, the hop's own evidence still gets its turn;
                    // issued prevents two fresh keys in one hop.
                    if (! issued && (evidence.flags & testMask) != 0)
                    {
                        const float x = settings.balanceWeight * Score (evidence.own, settings.variant, 0);
                        const float y = Score (evidence.own, settings.variant, 1);
                        const int32_t side = y > x ? 1 : 0;
                        // With scores 2 and 3 and weight 1.14, x is 2.28 and the ratio 0.72 / 5.28
                        // = 0.14 is below 0.27, so the orders balance. The small constant avoids 0
                        // / 0.
                        const bool balanced = std::abs (x - y) / (x + y + 1.0e-9f) < settings.balanceThreshold;
                        const bool recording = settings.sideMode == 3 || settings.sideMode == 4
                                               || ((settings.sideMode == 1 || settings.sideMode == 2) && balanced);
                        const auto& own = evidence.own[static_cast<size_t> (settings.variant)].group[static_cast<size_t> (side)];
                        // Without a pair there is nothing to record; the lag of 0 then goes to
                        // RekeyTest, which refuses it.
                        if (recording && own.oddLag != 0)
                        {
                            slot.candidateSide = side;
                            slot.candidateTime = now;
                        }
                        else if (RekeyTest (slot, evidence.own, side, now, settings))
                            issue();
                    }
                }
            }
            else
            {
                slot = { key, key, now, 0, 0, pitch, -1 };
                // One old slot and one current note of this number are required, so that it is
                // clear which note inherits the key.
                if (pitchMatches == 1 && stages::SoleEntryWithNumber (out, pitch) >= 0)
                {
                    const auto& previous = slots[static_cast<size_t> (pitchMatch)];
                    if (previous.rekeyTime != 0 && now - previous.rekeyTime <= joinSpan
                        && ! stages::HasKey (out, previous.innerKey))
                    {
                        slot.outKey = previous.outKey;
                        slot.keyTime = previous.keyTime;
                        // Copied, not renewed, so a chain of new inner keys cannot stretch the
                        // span: at 44100, after a fresh key at 10000 the last join is at 11058.
                        slot.rekeyTime = previous.rekeyTime;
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
