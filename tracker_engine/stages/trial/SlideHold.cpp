/*
 * Spots a single note whose monophonic pitch is gliding away from it, and bridges the hops in
 * which the tracker loses the note or has yet to move it. Apply runs once per hop on a frame it
 * edits in place: it renames aliased keys, tests for a slide with IsSlide, continues or ends the
 * hold, and then records the hop. The history ring holds the tracker's own keys, while outputKey
 * and aliasTo hold the keys reported downstream, so the two must not be mixed.
 */
#include "tracker_engine/stages/trial/SlideHold.h"

#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/Wrap.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <iterator>

namespace trial
{
    // Both limits are in samples: at a rate of 48000 the hold may last 1920 and the note may stay
    // absent for 1440.
    SlideHold::SlideHold (int32_t rate)
        : maxHoldSamples (static_cast<int32_t> (std::lround (0.04 * rate))),
          gapSamples (static_cast<int32_t> (std::lround (0.03 * rate)))
    {
    }

    void SlideHold::Reset() noexcept
    {
        std::fill (std::begin (history), std::end (history), SlideHopRecord {});
        historyIndex = 0;
        EndHold();
        aliasFrom = 0;
        aliasTo = 0;
    }

    const SlideHopRecord& SlideHold::Previous() const noexcept
    {
        return history[stages::Wrap (historyIndex - 1, kHistory)];
    }

    void SlideHold::EndHold() noexcept
    {
        heldKey = 0;
        outputKey = 0;
        heldMonoKey = 0;
        holdStart = 0;
        lastSeen = 0;
        heldPitch = 0.0f;
    }

    bool SlideHold::IsSlide (const SlideHopRecord& candidate) const noexcept
    {
        if (candidate.key == 0 || ! candidate.strong)
            return false;
        // The monophonic pitch must already have left the note; a smaller difference could be
        // vibrato or a bend that needs no hold.
        if (std::fabs (candidate.monoPitch - candidate.pitch) < 0.75f)
            return false;
        const auto& latest = Previous();
        // Two successive strong hops on the same semitone are required, so one stray estimate
        // cannot start a hold.
        if (! latest.strong || std::lround (candidate.monoPitch) != std::lround (latest.monoPitch))
            return false;

        float f = candidate.monoPitch;
        float e = candidate.monoLevel;
        int32_t steps = 0;
        float sum = 0.0f;
        // Walks back in hops of 128 samples. At 48000 this allows 15 steps, at 44100 only 13, and
        // the cap of 15 keeps the walk inside the 16-entry ring.
        for (int32_t v = 1; 128 * v <= maxHoldSamples && v <= 15; ++v)
        {
            const auto& r = history[stages::Wrap (historyIndex - v, kHistory)];
            if (r.key != candidate.key || r.monoNoteKey != candidate.monoNoteKey || ! r.onNote)
                return false;
            const float d = std::fabs (r.monoPitch - f);
            if (d > 0.55f)
                return false;
            // Here e is the loudest level among the newer hops, so a rise beyond 1.85 times an
            // older hop counts as an attack and rejects the slide.
            if (e > 1.85f * r.monoLevel)
                return false;
            if (d > 0.065f)
                ++steps;
            sum += d;
            if (steps >= 3)
            {
                const float m = std::fabs (candidate.monoPitch - r.monoPitch);
                // The path may exceed the net movement by less than half a semitone. Monophonic
                // pitches 62.0, 61.6, 61.2, 60.8 give three steps, m = 1.2 and sum = 1.2; with the
                // note at 60.9 in the oldest hop, 0.1 from the monophonic pitch there, this is a
                // slide.
                if (m >= 1.0f && m <= 3.5f && sum - m < 0.5f && std::fabs (r.pitch - r.monoPitch) < 0.3f)
                    return true;
            }
            e = std::max (e, r.monoLevel);
            f = r.monoPitch;
        }
        return false;
    }

    void SlideHold::Apply (TrackerFrame& frame, const MonoEvidence& evidence, bool removed) noexcept
    {
        const uint64_t t = frame.header;
        const bool single = frame.count == 1;
        const uint64_t k1 = single ? frame.notes[0].key : 0;
        const float p1 = single ? frame.notes[0].pitch : 0.0f;
        const SlideHopRecord prev = Previous();

        // The hop's key: a doubled report (two notes within half a semitone, one under the previous key) carries
        // the previous key on for a hop or two.
        uint64_t key = k1;
        float pitch = p1;
        bool strong = evidence.strong;
        int32_t doubled = 0;
        if (frame.count == 2 && ! removed && prev.key != 0 && prev.doubled <= 1 && evidence.onNote
            && evidence.noteKey == prev.monoNoteKey && std::fabs (frame.notes[0].pitch - frame.notes[1].pitch) < 0.5f)
            for (int32_t i = 0; i < 2; ++i)
                if (frame.notes[i].key == prev.key)
                {
                    key = prev.key;
                    pitch = frame.notes[i].pitch;
                    // Recording the hop as not strong stops IsSlide from accepting the very next
                    // hop on the strength of a doubled report.
                    strong = false;
                    doubled = prev.doubled + 1;
                }

        // Must be worked out before the alias is dropped below. With alias 7 to 3 and an empty
        // frame after key 7, the alias ends in this hop, yet a hold starting now still has to
        // report key 3.
        const uint64_t keyFromEmpty = aliasFrom != 0 && aliasFrom == prev.key ? aliasTo : prev.key;
        if (aliasFrom != 0)
        {
            bool present = false;
            for (int32_t i = 0; i < frame.count; ++i)
                if (frame.notes[i].key == aliasFrom)
                {
                    frame.notes[i].key = aliasTo;
                    present = true;
                }
            if (! present)
            {
                aliasFrom = 0;
                aliasTo = 0;
            }
        }

        if (! removed && heldKey == 0 && frame.count <= 1)
        {
            if (frame.count == 1)
            {
                const SlideHopRecord candidate { key, pitch, evidence.noteKey, evidence.pitch, evidence.level,
                                                 evidence.onNote, evidence.scored, strong, doubled };
                if (IsSlide (candidate))
                {
                    heldKey = candidate.key;
                    outputKey = frame.notes[0].key;
                    heldMonoKey = evidence.noteKey;
                    holdStart = t;
                    lastSeen = t;
                    heldPitch = evidence.pitch;
                }
            }
            else if (prev.doubled == 0)
            {
                // An empty hop is stored with key 0, which breaks the chain IsSlide walks, so a
                // hold can start from silence only in the first empty hop.
                const SlideHopRecord candidate { prev.key, prev.pitch, evidence.noteKey, evidence.pitch, evidence.level,
                                                 evidence.onNote, evidence.scored, evidence.strong, 0 };
                if (IsSlide (candidate))
                {
                    heldKey = prev.key;
                    outputKey = keyFromEmpty;
                    heldMonoKey = evidence.noteKey;
                    holdStart = t;
                    // The note was last present one hop ago, and the gap limit counts from there.
                    lastSeen = t - 128;
                    heldPitch = evidence.pitch;
                }
            }
        }

        if (heldKey != 0)
        {
            // Also checked in the hop that starts the hold, since IsSlide does not test the
            // candidate's own onNote and scored flags.
            const bool goesOn = evidence.onNote && evidence.scored && evidence.noteKey == heldMonoKey && ! removed
                                && std::fabs (evidence.pitch - heldPitch) < 0.6f && frame.count <= 1
                                && t - holdStart <= static_cast<uint64_t> (maxHoldSamples);
            bool reEmit = false;
            if (! goesOn)
                EndHold();
            else if (frame.count == 0)
            {
                if (t - lastSeen > static_cast<uint64_t> (gapSamples))
                    EndHold();
                else
                    reEmit = true;
            }
            else if (k1 == heldKey)
            {
                lastSeen = t;
                reEmit = true;
            }
            else
            {
                // A different note inherits the key only after the held one has been unseen for at
                // least three hops and if it sits at the monophonic pitch. Otherwise it keeps its
                // own key, and the hold ends either way.
                if (t - lastSeen >= 384 && std::fabs (p1 - evidence.pitch) < 0.45f)
                {
                    aliasFrom = k1;
                    aliasTo = outputKey;
                    frame.notes[0].key = outputKey;
                }
                EndHold();
            }

            if (reEmit)
            {
                // Moving the reference along makes the 0.6 semitone limit apply from hop to hop,
                // not to the whole slide.
                heldPitch = evidence.pitch;
                frame.count = 1;
                frame.notes[0] = { outputKey, evidence.pitch, static_cast<float> (live::NoteFrequency (evidence.pitch)) };
            }
        }

        // Written last, because IsSlide expects the newest record to be the previous hop. The key
        // stored is the one read before any renaming, so it stays comparable with the tracker's
        // next frame.
        history[historyIndex] = { key, pitch, evidence.noteKey, evidence.pitch, evidence.level, evidence.onNote,
                                  evidence.scored, strong, doubled };
        historyIndex = (historyIndex + 1) % kHistory;
    }
}
