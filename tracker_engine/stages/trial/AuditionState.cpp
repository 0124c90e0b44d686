/*
 * Follows the tracker's notes from hop to hop and drops a lone note whose sound is dying away.
 * AuditNotes carries a slot per input note by key and on hop boundaries asks TestDecay, which
 * tries TestResolution from the shortest window to longer ones. The third consecutive decaying
 * verdict rejects the note and sets a watch on its pitch, which TestRecovery can end later. The
 * list history and the analysis are both read by hops ago, so the analysis must have taken the
 * hop's samples before AuditNotes runs.
 */
#include "tracker_engine/stages/trial/AuditionState.h"

#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/Wrap.h"

#include <algorithm>
#include <cmath>

namespace trial
{
    namespace
    {
        // In semitones. The same limit decides that a sounding note has moved away and that a new
        // note matches the watched pitch.
        constexpr float kSamePitch = 0.55f;

        // The level of a over b in dB, either term lifted by 1e-12 so that silence compares.
        float Level (float a, float b) noexcept { return 10.0f * std::log10 ((a + 1e-12f) / (b + 1e-12f)); }

        float Frequency (float pitch) noexcept { return static_cast<float> (live::NoteFrequency (pitch)); }

        // The newest 110 ms in samples: 4851 at 44.1 kHz, 5280 at 48 kHz.
        uint64_t WatchSpan (int32_t rate) noexcept { return static_cast<uint64_t> (rate) * 11 / 100; }

        // Resolution 2 shows a clear peak at frequency hopsAgo hops ago.
        bool ClearPeak (const AuditionAnalysis& analysis, float frequency, int32_t hopsAgo) noexcept
        {
            // 1.3 bins of a 2048-sample window, about 30 Hz at 48 kHz, so the side readings fall
            // on the flanks of a peak. The factor 1.5 below asks for about 1.8 dB over the louder
            // flank.
            const float side = 1.3f * static_cast<float> (analysis.Rate()) / 2048.0f;
            const float centre = analysis.PowerAt (2, frequency, hopsAgo);
            const float sides = std::max (analysis.PowerAt (2, frequency - side, hopsAgo),
                                          analysis.PowerAt (2, frequency + side, hopsAgo));
            return centre > 1.5f * sides;
        }

        void ClearWatch (AuditionState& state) noexcept
        {
            state.watchTime = 0;
            state.watchPitch = 0.0f;
            state.referenceEnergy = 0.0f;
            state.minimumEnergy = 0.0f;
        }

        // Clearing the whole slot also drops verdicts, a rejection and a hold, so the note is
        // auditioned from frameTime as if new.
        void Restart (AuditionNoteSlot& slot, const AuditionNoteList::Note& note, uint64_t frameTime) noexcept
        {
            slot = {};
            slot.key = note.key;
            slot.startTime = frameTime;
            slot.pitch = note.pitch;
        }

        // An empty list gives false, so a hop without notes does not block a test.
        bool HasOtherKey (const AuditionNoteList& list, uint64_t key) noexcept
        {
            for (int32_t i = 0; i < std::min (list.count, 6); ++i)
                if (list.notes[i].key != key)
                    return true;
            return false;
        }

        // The verdict of one resolution: r when the note's harmonics show it decaying, -1 when they do not, and
        // kReattacked when a fresh attack ends the test at once.
        constexpr int32_t kReattacked = -2;

        // Works in two passes: the first picks the harmonics that were clear k hops ago and
        // records their power, the second compares that with the power now. c is the number of
        // verdicts so far and relaxes the widening test.
        int32_t TestResolution (const AuditionAnalysis& analysis, int32_t r, float f0, int32_t k, int32_t c) noexcept
        {
            const auto rate = static_cast<float> (analysis.Rate());
            const auto length = static_cast<float> (512 << r);
            const int32_t hops20 = analysis.HopsPer20ms();

            float frequencies[9] {};
            float reference[9] {};
            bool kept[9] {};
            float maxP = 0.0f;
            for (int32_t h = 1; h <= 9; ++h)
            {
                const float hf = static_cast<float> (h) * f0;
                // The lower bound keeps a harmonic 1.75 bins away from zero frequency. At 48 kHz
                // and r = 0 it is 164 Hz, so a note at 100 Hz starts with its second harmonic; at
                // r = 2 it is 41 Hz and the first counts too.
                if (hf > 0.44f * rate || hf < 1.75f * rate / length)
                    continue;
                if (! ClearPeak (analysis, hf, k))
                    continue;
                const float c2 = analysis.PowerAt (2, hf, k);
                const float p = analysis.PowerAt (r, hf, k);
                // A harmonic that reads over 5 dB more here than at resolution 2 is left out of
                // both passes.
                if (Level (p, c2) > 5.0f)
                    continue;
                frequencies[h - 1] = hf;
                reference[h - 1] = p;
                kept[h - 1] = true;
                maxP = std::max (maxP, p);
            }

            // About 27 dB under the strongest kept harmonic. The floor keeps near-silent harmonics
            // from counting when maxP itself is tiny.
            const float threshold = std::max (0.0018f * maxP, 1e-9f);
            int32_t strong = 0;
            bool strongLow = false;
            for (int32_t h = 1; h <= 9; ++h)
                if (kept[h - 1] && reference[h - 1] >= threshold)
                {
                    ++strong;
                    strongLow = strongLow || h <= 3;
                }
            if (strong < 2 || ! strongLow)
                return -1;

            bool sustained = false;
            int32_t reattacks = 0;
            int32_t decaying = 0;
            int32_t decayingLow = 0;
            float sumReference = 0.0f;
            float sumNow = 0.0f;
            float maxExcess = 0.0f;
            for (int32_t h = 1; h <= 9; ++h)
            {
                if (! kept[h - 1] || reference[h - 1] < threshold)
                    continue;
                const float hf = frequencies[h - 1];
                const float p = reference[h - 1];
                const float now = analysis.PowerAt (r, hf, 0);
                const float drop = Level (p, now);
                // How fast the harmonic was already falling in the 20 ms before the reference. A
                // rise counts as 0, so it cannot add to the excess.
                const float trend = std::max (0.0f, Level (analysis.PowerAt (r, hf, k + hops20), p));
                // A longer window still holds older, louder sound, so after a sudden drop its
                // reading falls later than the shorter one's. widen is how far that gap has grown
                // since the reference hop.
                float widen = Level (analysis.PowerAt (r + 1, hf, 0), now)
                              - Level (analysis.PowerAt (r + 1, hf, k), p);
                if (r == 2)
                    widen = std::max (widen,
                                      Level (analysis.PowerAt (2, hf, 0), analysis.PowerAt (1, hf, 0))
                                          - Level (analysis.PowerAt (2, hf, k), analysis.PowerAt (1, hf, k)));

                // One strong low harmonic that has lost less than 5 dB is enough to keep the note,
                // whatever the others do. Weaker or higher ones must also still show a clear peak.
                if (h <= 3 && p > 0.12f * maxP && drop < 5.0f)
                    sustained = true;
                if (p > 0.01f * maxP && drop < 4.0f && ClearPeak (analysis, hf, 0))
                    sustained = true;

                // An attack shows first in the shortest window. Its reading must be within 19 dB
                // of the reference, over 1 dB above resolution 1 and over 2 dB above its own value
                // three hops ago.
                const float short0 = analysis.PowerAt (0, hf, 0);
                if (h <= 5 && p > 0.005f * maxP && Level (short0, analysis.PowerAt (0, hf, k)) > -19.0f
                    && Level (short0, analysis.PowerAt (1, hf, 0)) > 1.0f
                    && Level (short0, analysis.PowerAt (0, hf, 3)) > 2.0f)
                    ++reattacks;

                sumReference += p;
                sumNow += now;

                // The fall that the earlier trend predicts is taken off. With hops20 = 8, k = 10,
                // a trend of 4 dB and a drop of 22 dB, the excess is 22 - 4 · 10 / 8 = 17 dB,
                // which passes the 16 dB test.
                const float excess = drop - trend * static_cast<float> (k) / static_cast<float> (hops20);
                const bool widened = widen >= (c == 0 ? 3.0f : 0.5f);
                if (excess >= 16.0f && (widened || drop > 28.0f))
                {
                    ++decaying;
                    if (h <= 3)
                        ++decayingLow;
                    maxExcess = std::max (maxExcess, excess);
                }
            }

            // Tested first because it stops the resolutions still to come, whereas -1 lets
            // TestDecay try the next.
            if (reattacks >= 2)
                return kReattacked;
            if (sustained)
                return -1;
            if (decaying < 2 || decayingLow < 1 || Level (sumReference, sumNow) < 12.0f)
                return -1;
            // Two decaying harmonics need an excess of 21 dB in one of them; three pass on the 16
            // dB each already has.
            if (decaying >= 3 || maxExcess >= 21.0f)
                return r;
            return -1;
        }
    }

    int32_t TestDecay (const AuditionState& state, const AuditionAnalysis& analysis, const AuditionNoteList& in,
                       const AuditionNoteList::Note& note, const AuditionNoteSlot& slot) noexcept
    {
        const int32_t c = slot.verdictCount;
        // k grows with the verdict count, so consecutive tests compare against the same hop: with
        // 8 hops in 20 ms the first test looks back 8 hops and the next, one hop later, 9. It must
        // stay below kHistory.
        const int32_t k = c + analysis.HopsPer20ms();

        if (HasOtherKey (in, note.key)
            || HasOtherKey (state.history[stages::Wrap (state.listSlot - k, AuditionState::kHistory)], note.key))
            return -1;

        const int32_t now = analysis.HopSlot();
        // Before single harmonics are looked at, the whole sound must have dropped by 24 dB, a
        // power ratio of about 250.
        if (Level (analysis.ThreeHopEnergy (analysis.SlotAgo (k)), analysis.ThreeHopEnergy (now)) < 24.0f)
            return -1;

        const float f0 = Frequency (note.pitch);
        // A note with verdicts is judged again at the resolution of its latest one.
        const bool allResolutions = c == 0 || slot.lastResolution < 0;
        const int32_t first = allResolutions ? 0 : slot.lastResolution;
        const int32_t last = allResolutions ? 2 : slot.lastResolution;
        for (int32_t r = first; r <= last; ++r)
        {
            const int32_t verdict = TestResolution (analysis, r, f0, k, c);
            if (verdict == kReattacked)
                return -1;
            if (verdict >= 0)
                return verdict;
        }
        return -1;
    }

    bool TestRecovery (AuditionState& state, const AuditionAnalysis& analysis) noexcept
    {
        const float m = analysis.ThreeHopEnergy (analysis.HopSlot());
        // Lowered before the rise test below, so a new minimum compares with itself at 0 dB and
        // does not end the watch there.
        state.minimumEnergy = std::min (state.minimumEnergy, m);
        // The sound is back within 17 dB of its level before the decay. The next test catches a
        // quieter return, a rise of more than 6 dB, about fourfold, from the lowest point.
        if (Level (state.referenceEnergy, m) < 17.0f)
            return true;
        if (Level (m, state.minimumEnergy) > 6.0f)
            return true;

        const float fw = Frequency (state.watchPitch);
        const float threshold = std::max (0.01f * m, 1e-9f);
        // Failing both, two of the first five harmonics of the watched pitch must jump: over 4 dB
        // in three hops and over 2 dB above the next longer window.
        int32_t reattacks = 0;
        for (int32_t h = 1; h <= 5; ++h)
        {
            const float hf = static_cast<float> (h) * fw;
            const float v = analysis.PowerAt (0, hf, 0);
            if (v > threshold && Level (v, analysis.PowerAt (0, hf, 3)) > 4.0f
                && Level (v, analysis.PowerAt (1, hf, 0)) > 2.0f)
                ++reattacks;
        }
        return reattacks >= 2;
    }

    void AuditNotes (AuditionNoteList& out, AuditionState& state, const AuditionAnalysis& analysis, uint64_t frameTime,
                     const AuditionNoteList& in) noexcept
    {
        const bool hopStart = frameTime % 128 == 0;
        const int32_t hops20 = analysis.HopsPer20ms();
        const uint64_t watchSpan = WatchSpan (analysis.Rate());
        const int32_t count = std::clamp (in.count, 0, 6);

        if (hopStart)
        {
            // Moved before the write, so that listSlot names the current hop and TestDecay can
            // count back from it.
            state.listSlot = (state.listSlot + 1) % AuditionState::kHistory;
            state.history[state.listSlot] = in;
            if (state.watchTime != 0)
            {
                // The slots are still those of the previous call here. A held note keeps the watch
                // alive past its 110 ms, so the note is not let through just because time ran out.
                const bool anyHeld = std::any_of (std::begin (state.slots), std::end (state.slots),
                                                  [] (const AuditionNoteSlot& slot) { return slot.held; });
                if (! anyHeld && frameTime - state.watchTime > watchSpan)
                    ClearWatch (state);
                else if (in.count > 1)
                    ClearWatch (state);
                else if (TestRecovery (state, analysis))
                    ClearWatch (state);
            }
        }

        // out is cleared before the notes of in are read, so the two must be different objects.
        // The slots are rebuilt in next because later notes still look up the old ones; a note
        // missing from in loses its slot.
        out = {};
        AuditionNoteSlot next[6] {};
        for (int32_t i = 0; i < count; ++i)
        {
            const auto& note = in.notes[i];
            auto& slot = next[i];

            const AuditionNoteSlot* match = nullptr;
            // Empty slots have key 0, so a note with that key must not look for a match; it
            // restarts at each call.
            if (note.key != 0)
                for (const auto& previous : state.slots)
                    if (previous.key == note.key)
                        match = &previous;

            if (match != nullptr)
            {
                slot = *match;
                // Checked before the pitch, so a rejected note stays out even when it slides, for
                // as long as its key is reported.
                if (slot.rejected)
                    continue;
                // Measured from the pitch at the last start, not from the previous hop, so a slow
                // slide restarts the audition too: 60.0, 60.3, 60.6 does so at the third value.
                if (std::fabs (note.pitch - slot.pitch) > kSamePitch)
                    Restart (slot, note, frameTime);
            }
            else
            {
                Restart (slot, note, frameTime);
                // A lone new note at the watched pitch is held while the sound is still 20 dB or
                // more under its level before the decay; a louder one is admitted at once.
                if (state.watchTime != 0 && in.count == 1 && frameTime - state.watchTime <= watchSpan
                    && std::fabs (note.pitch - state.watchPitch) < kSamePitch
                    && Level (state.referenceEnergy, analysis.ThreeHopEnergy (analysis.HopSlot())) >= 20.0f)
                    slot.held = true;
            }

            if (slot.held)
            {
                // While the watch stands the note is kept out and its slot waits. Once the watch
                // is cleared, startTime moves to now, so the audition begins with the returning
                // sound.
                if (state.watchTime != 0 && std::fabs (note.pitch - state.watchPitch) < kSamePitch)
                    continue;
                slot.held = false;
                slot.startTime = frameTime;
            }

            bool admit = true;
            if (hopStart)
            {
                // The wait puts the first reference one hop after the start: with hops20 = 8,
                // tests begin at 1152 samples and look back 1024.
                if (frameTime - slot.startTime < static_cast<uint64_t> (hops20 + 1) * 128)
                    slot.verdictCount = 0;
                else
                {
                    const int32_t verdict = TestDecay (state, analysis, in, note, slot);
                    if (verdict < 0)
                        slot.verdictCount = 0;
                    else
                    {
                        slot.lastResolution = verdict;
                        // One or two verdicts leave the note admitted, and a negative one in
                        // between starts the count anew.
                        if (++slot.verdictCount >= 3)
                        {
                            slot.rejected = true;
                            admit = false;
                            state.watchTime = frameTime;
                            state.watchPitch = note.pitch;
                            // The count was 2 when this test ran, so 2 + hops20 is the hop that
                            // all three verdicts were measured against.
                            state.referenceEnergy = analysis.ThreeHopEnergy (analysis.SlotAgo (2 + hops20));
                            state.minimumEnergy = analysis.ThreeHopEnergy (analysis.HopSlot());
                        }
                    }
                }
            }
            if (admit)
                out.notes[out.count++] = { note.key, note.pitch };
        }

        std::copy (std::begin (next), std::end (next), std::begin (state.slots));
    }
}
