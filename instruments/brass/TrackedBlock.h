/*
 * Detects pick attacks while a brass voice renders and turns them into tonguing or air. Begin
 * checks the block's sources and fills the fields, Strike may use them for a new note's strength,
 * and Render runs the envelopes and ticks the voice. An onset is a fast envelope jumping well
 * above its slow partner, and the tracker carries both from block to block. Begin must run once
 * per block before the other two, with the same tracker and note.
 */
#pragma once

#include "instruments/brass/BrassMath.h"
#include "instruments/brass/BrassNoteInput.h"
#include "instruments/brass/StringAttackTracker.h"
#include "modules/framework/AudioBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace brass
{
    // A block of a voice watched by its string-attack tracker: the string plane checked against the tracker's stream,
    // the strings that play, and the note's own string.
    struct TrackedBlock
    {
        // Borrowed from the note input, so it is good for as long as that block's data is.
        const StringBuffer* strings = nullptr;
        bool breaks = false, planeInUse = false, noteChanged = false;
        int32_t parts[StringBuffer::stringCount] {};
        int32_t partCount = 0;
        // A string index like the entries of parts, not a place within parts; -1 when no playing
        // string carries the note's id.
        int32_t ownPart = -1;

        // Advances the tracker's expected stream position, so a second call with the same plane
        // would see a break.
        static TrackedBlock Begin (StringAttackTracker& tracker, int n, const BrassNoteInput& note);

        // The note's strike, raised by how hard its own string was picked when the note is new and tongued.
        double Strike (const BrassNoteInput& note) const;

        // A guitar sample as the watch takes it: within ±4, 0 when not finite.
        static double CleanSample (float x)
        {
            // The finite test is needed because std::clamp does not turn a NaN into a number
            // within the range.
            return std::isfinite (x) ? std::clamp ((double) x, -4.0, 4.0) : 0.0;
        }

        // Renders the block sample by sample, watching the strings and the input for pick attacks: an attack on the
        // note's own string re-tongues it through retongue(amount), any other blows air at the lips.
        template <typename Voice, typename Retongue>
        void Render (Voice& v, StringAttackTracker& tracker, float* out, int n, const BrassNoteInput& note,
                     Retongue&& retongue) const
        {
            const uint64_t id = note.noteId;
            const double pickAttack = note.pickAttack;
            if (noteChanged)
            {
                // The old levels belong to the previous note's string. The hold-off below keeps
                // the new note's own pick, already part of its strike, from tonguing it twice.
                tracker.ownFast = tracker.ownSlow = 0.0;
                if (id != 0)
                {
                    tracker.holdOffCounter = tracker.holdOffSamples;
                    tracker.retongueCounter = 0;
                }
            }
            tracker.trackedNoteId = id;

            const bool add = note.mode == 2;
            // Past this return, either planeInUse is set or stringMode is 1, for which Begin
            // required a monoIn; the loop relies on that when it picks its input.
            if (tracker.stringMode == 0 || breaks)
            {
                for (int i = 0; i < n; ++i)
                    out[i] = (add ? out[i] : 0.0f) + v.Tick();
                return;
            }

            const bool watchInput = note.mode == 1 && planeInUse && id != 0;
            const double threshold = 0.005;
            for (int i = 0; i < n; ++i)
            {
                const double in = CleanSample (planeInUse ? strings->mix[i] : note.monoIn[i]);
                // With the plane in use and a note held, own stays 0 unless the note's string has
                // a sample here, so other strings cannot pass for it.
                double own = planeInUse && (note.mode == 2 || id != 0) ? 0.0 : in;
                double sum = in;
                for (int32_t k = 0; k < partCount; ++k)
                {
                    const auto& record = strings->strings[parts[k]];
                    // A record may be shorter than the block; its string counts as silent from
                    // there on.
                    if (record.count <= i)
                        continue;
                    const double x = CleanSample (record.entries[i].sample);
                    sum += x;
                    if (parts[k] == ownPart)
                        own = x;
                }

                tracker.mixFast = Decayed (tracker.mixFast + (std::abs (sum) - tracker.mixFast) * tracker.fastCoef);
                tracker.mixSlow = Decayed (tracker.mixSlow + (std::abs (sum) - tracker.mixSlow) * tracker.slowCoef);
                tracker.ownFast = Decayed (tracker.ownFast + (std::abs (own) - tracker.ownFast) * tracker.fastCoef);
                tracker.ownSlow = Decayed (tracker.ownSlow + (std::abs (own) - tracker.ownSlow) * tracker.slowCoef);
                bool inOnset = false;
                if (watchInput)
                {
                    tracker.inputFast = Decayed (tracker.inputFast + (std::abs (in) - tracker.inputFast) * tracker.fastCoef);
                    tracker.inputSlow = Decayed (tracker.inputSlow + (std::abs (in) - tracker.inputSlow) * tracker.slowCoef);
                    inOnset = tracker.inputFast > 3.6 * tracker.inputSlow + threshold;
                }
                // For a step from silence to 0.1, after 1 ms the fast envelope is near 0.076 and
                // the slow one near 0.004, so 0.076 > 0.019 is an onset. Once both settle at 0.1
                // the test fails.
                const bool ownOnset = tracker.ownFast > 3.6 * tracker.ownSlow + threshold;

                // The whole mix must jump as well, so a small rise on one string under louder
                // ringing ones is ignored.
                if (tracker.holdOffCounter == 0 && tracker.mixFast > 3.6 * tracker.mixSlow + threshold
                    && (ownOnset || inOnset))
                {
                    double puff = -1.0;
                    if (ownOnset)
                    {
                        // The envelope covers for a sample that happens to lie near a zero
                        // crossing.
                        const double m = std::max (std::abs (own), tracker.ownFast);
                        const double amount = pickAttack * m / (m + 0.035);
                        if (id != 0 && (note.mode == 0 || planeInUse))
                            retongue (amount);
                        else
                            puff = amount;
                    }
                    else
                    {
                        const double m = std::max (std::abs (in), tracker.inputFast);
                        puff = pickAttack * m / (m + 0.035);
                    }
                    if (puff >= 0.0)
                    {
                        // The larger value wins, so a puff never lowers air that is already
                        // flowing.
                        v.airLevel = std::max (v.airLevel, std::clamp (0.82 * puff, 0.0, 1.0));
                        tracker.retongueCounter = tracker.holdOffSamples;
                    }
                    tracker.holdOffCounter = tracker.holdOffSamples;
                }
                // Counting down in the same sample that set it lets the next onset come exactly
                // holdOffSamples samples later.
                if (tracker.holdOffCounter > 0)
                    --tracker.holdOffCounter;
                if (tracker.retongueCounter > 0)
                    --tracker.retongueCounter;

                // Ticking after the detection lets a re-tongue or puff act on this very sample.
                out[i] = (add ? out[i] : 0.0f) + v.Tick();
            }
        }
    };
}
