/*
 * Watches the highest note of a chord for a semitone step that its first three harmonics show
 * before the inner engine's pitch does. While no step is held, Refine runs two ProbeStep
 * detectors, one per direction, and a detected step fills stepped. From the next hop on, a
 * non-zero stepped.key sends Refine to SustainStep instead, which takes votes from
 * CheckStepCoherence and decides whether the new pitch stands. Time is the frame header in
 * samples, with hops taken as 128 apart, so Refine has to see consecutive hops in order.
 */
#include "tracker_engine/stages/chord/ChordState.h"

#include "tracker_engine/stages/chord/NoteMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace chord
{
    namespace
    {
        // The nearest whole ratio n of ratio when it lies within the unison (n = 1) or harmonic tolerance of n, else 0.
        int32_t HarmonicNumber (float ratio) noexcept
        {
            // Rounding first and then judging the distance in semitones keeps in-between ratios
            // out: 2.03 is 0.26 semitones above 2 and gives 2, while 2.5 rounds to 3, lies 3.16
            // semitones off and gives 0.
            const long n = std::lroundf (ratio);
            if (n < 1 || n > 8)
                return 0;
            const float deviation = std::fabs (12.0f * std::log2 (ratio / static_cast<float> (n)));
            return deviation < (n == 1 ? 0.55f : 0.49f) ? static_cast<int32_t> (n) : 0;
        }

        void Sort3 (float v[3]) noexcept
        {
            if (v[0] > v[1])
                std::swap (v[0], v[1]);
            if (v[1] > v[2])
                std::swap (v[1], v[2]);
            if (v[0] > v[1])
                std::swap (v[0], v[1]);
        }
    }

    int32_t ClassifyHarmonicRelation (const TrackerFrame& frame, uint64_t excludedKey, float p) noexcept
    {
        const float fp = PitchFrequency (p);
        int32_t result = 0;
        for (int32_t i = 0; i < frame.count; ++i)
        {
            const auto& note = frame.notes[i];
            if (note.key == excludedKey)
                continue;
            const int32_t n = HarmonicNumber (fp / PitchFrequency (note.pitch));
            if (n == 0)
                continue;
            // Anything but an octave settles the answer at once; an octave has to wait, since a
            // later note may still raise 1 to 2.
            if (n != 2)
                return 2;
            result = 1;
        }
        return result;
    }

    ChordState::ChordState (int32_t rate) : rate (rate), analysis (rate) {}

    uint64_t ChordState::Samples (double seconds) const noexcept
    {
        // Truncates to whole samples: 0.065 s at 44100 is 2866.5 and becomes 2866.
        return static_cast<uint64_t> (seconds * rate);
    }

    void ChordState::Reset() noexcept
    {
        analysis.Reset();
        ClearTracking();
        stepped = {};
    }

    void ChordState::ClearTracking() noexcept
    {
        // Zeros match no eligible top note, whose rounded pitch is at least 52, so the next one
        // starts its tracking afresh.
        topKey = 0;
        topSince = 0;
        topPitch = 0;
        below = {};
        above = {};
    }

    // Dropping the probes too means that another step needs three new steady hops first, so
    // partials that have just failed cannot bring the step straight back.
    void ChordState::GiveUp() noexcept
    {
        ClearSteppedHead();
        ClearTracking();
    }

    // The zero key is what ends the step for Refine. The coherence sums and ring keep their old
    // contents here; ProbeStep resets the whole struct before it fills in a new step.
    void ChordState::ClearSteppedHead() noexcept
    {
        stepped.key = 0;
        stepped.commitTime = 0;
        stepped.confirmTime = 0;
        stepped.fromPitch = 0;
        stepped.toPitch = 0;
        stepped.pitch = 0.0f;
        std::fill (std::begin (stepped.levels), std::end (stepped.levels), 0.0f);
    }

    void ChordState::Refine (TrackerFrame& frame) noexcept
    {
        const uint64_t t = frame.header;
        const bool isStepped = stepped.key != 0;
        // A held step goes on even when the frame has shrunk to one note or none. Otherwise the
        // hop is not analysed, so the first hop of a new chord has no predecessor and yields no
        // estimates.
        if (frame.count < 2 && ! isStepped)
        {
            ClearTracking();
            return;
        }
        analysis.AnalyseHop (t, isStepped);

        if (isStepped)
        {
            TrackerNote* found = FindNote (frame, stepped.key);
            if (found != nullptr)
            {
                // More than 0.53 from the old pitch means the inner engine has moved by itself:
                // with fromPitch 60, a reported 60.6 ends the step and is left in the frame
                // unchanged.
                if (std::fabs (found->pitch - static_cast<float> (stepped.fromPitch)) > 0.53f || ! SustainStep (frame))
                {
                    GiveUp();
                    return;
                }
                found->pitch = stepped.pitch;
                found->frequency = PitchFrequency (stepped.pitch);
                return;
            }
            // The inner engine has dropped the key, but the step may outlive it: the note is
            // appended under the same key while there is room and SustainStep agrees.
            if (frame.count >= TrackerFrame::kMaximumNotes || ! SustainStep (frame))
            {
                GiveUp();
                return;
            }
            frame.notes[frame.count] = { stepped.key, stepped.pitch, PitchFrequency (stepped.pitch) };
            ++frame.count;
            return;
        }

        int32_t topIndex = 0;
        for (int32_t i = 1; i < frame.count; ++i)
            if (frame.notes[i].pitch > frame.notes[topIndex].pitch)
                topIndex = i;
        TrackerNote& top = frame.notes[topIndex];
        // Written as a negated range so that a NaN pitch is turned away as well.
        if (! (top.pitch >= 52.0f && top.pitch <= 86.0f))
        {
            ClearTracking();
            return;
        }
        const auto rounded = static_cast<int32_t> (std::lroundf (top.pitch));
        // A new key or a new rounded pitch makes both probes worthless, since their confirmed
        // pitch and levels belong to the old note.
        if (top.key != topKey || rounded != topPitch)
        {
            topKey = top.key;
            topSince = t;
            topPitch = rounded;
            below = {};
            above = {};
        }

        for (int32_t d : { -1, 1 })
        {
            // A true answer has already written stepped, so a step on a note younger than 65 ms
            // must be cleared again below, or the next hop would sustain it.
            if (! ProbeStep (d < 0 ? below : above, d, frame, top))
                continue;
            if (t - topSince >= Samples (0.065))
            {
                top.pitch = stepped.pitch;
                top.frequency = PitchFrequency (stepped.pitch);
                return;
            }
            ClearSteppedHead();
        }
    }

    bool ChordState::ProbeStep (StepProbe& q, int32_t d, const TrackerFrame& frame, const TrackerNote& top) noexcept
    {
        const uint64_t t = frame.header;
        // Looks half a semitone towards the step, 60.5 for a top of 60 going up, so that one
        // reading point serves both the old pitch and the new.
        const float fp = PitchFrequency (static_cast<float> (topPitch) + 0.5f * static_cast<float> (d));
        HarmonicEstimate e[3];
        float sorted[3];
        for (int32_t h = 1; h <= 3; ++h)
        {
            e[h - 1] = analysis.EstimateHarmonic (HarmonicAnalysis::kShortWindow, h, fp);
            sorted[h - 1] = e[h - 1].pitch;
        }
        Sort3 (sorted);
        // Each harmonic names its own fundamental, so the median survives one that is disturbed
        // and the spread tells how well they agree.
        const float med = sorted[1];
        const float spread = sorted[2] - sorted[0];
        const float weakest = std::min ({ e[0].magnitude, e[1].magnitude, e[2].magnitude });
        const bool confirmed = q.confirmedTime != 0;

        const bool steady = spread < 0.22f && std::fabs (med - top.pitch) < 0.18f
                            && std::fabs (med - static_cast<float> (topPitch)) < 0.38f
                            && (! confirmed || std::fabs (med - q.pitch) < 0.17f) && weakest > 0.00045f;
        if (steady)
        {
            // Saturates at 3, so the third steady hop in a row and those directly after it refresh
            // the reference; any other hop starts the count again.
            q.steady = std::min (q.steady, 2) + 1;
            if (q.steady == 3)
            {
                // Follows slow drift without chasing it: a reference of 60.00 and a median of
                // 60.10 give 60.0035.
                q.pitch = confirmed ? 0.965f * q.pitch + 0.035f * med : med;
                q.confirmedTime = t;
                for (int32_t h = 0; h < 3; ++h)
                    q.levels[h] = e[h].magnitude;
                q.glides = 0;
                q.landings = 0;
            }
            return false;
        }
        q.steady = 0;
        // A glide is measured against the confirmed pitch and levels, so it has to begin from a
        // reference no older than 95 ms.
        if (! confirmed || t - q.confirmedTime > Samples (0.095))
            return false;

        const bool strong = e[0].magnitude > std::max (0.065f * q.levels[0], 0.00034f)
                            && e[1].magnitude > std::max (0.065f * q.levels[1], 0.00034f)
                            && e[2].magnitude > std::max (0.032f * q.levels[2], 0.00034f) && spread <= 0.55f;
        // Positive in the probed direction: for d = -1, a reference of 60.05 and a median of 59.65
        // give 0.40, a hop of gliding.
        const float displacement = (med - q.pitch) * static_cast<float> (d);
        if (! strong || displacement > 1.38f || displacement < 0.06f)
        {
            q.glides = 0;
            q.landings = 0;
            return false;
        }
        if (displacement >= 0.19f && displacement <= 0.62f && spread < 0.42f)
        {
            ++q.glides;
            q.glideTime = t;
            q.landings = 0;
            return false;
        }
        const float closest = std::min (med - sorted[0], sorted[2] - med);
        // A landing needs the glide before it, so a sudden jump does not count. From 60.0 with d =
        // 1, medians of 60.3 and 60.5 are two glide hops, and 60.9 and 61.0 can then be the two
        // landings, if the harmonics agree closely enough.
        const bool landed = q.glides >= 2 && t - q.glideTime < Samples (0.04) && displacement >= 0.65f
                            && std::fabs (med - static_cast<float> (topPitch + d)) < 0.43f && closest < 0.19f
                            && std::fabs (med - top.pitch) > 0.5f;
        if (! landed)
        {
            q.landings = 0;
            return false;
        }
        // The first landing is just counted; the step needs a second on the following hop.
        if (q.landings++ == 0)
            return false;
        // A target that another note's harmonics could explain is refused, octaves included. The
        // landing count stays, so the next landed hop asks again.
        if (ClassifyHarmonicRelation (frame, top.key, med) != 0)
            return false;

        stepped = {};
        stepped.key = top.key;
        stepped.commitTime = t;
        stepped.confirmTime = t;
        stepped.fromPitch = topPitch;
        stepped.toPitch = topPitch + d;
        stepped.pitch = med;
        for (int32_t h = 0; h < 3; ++h)
            stepped.levels[h] = e[h].magnitude;
        // Takes the old note's measured tuning exactly one semitone on, 60.08 to 61.08, rather
        // than the landing median; CheckStepCoherence needs a frequency that stays fixed for the
        // whole step.
        stepped.targetFrequency = PitchFrequency (q.pitch + static_cast<float> (d));
        stepped.lastSeen = t;
        return true;
    }

    bool ChordState::SustainStep (const TrackerFrame& frame) noexcept
    {
        const uint64_t t = frame.header;
        if (t - stepped.commitTime > Samples (0.68))
            return false;
        // Must run once on each sustained hop, because it advances the ring and the reference
        // sums; the age limit may come first, as it ends the step anyway.
        const int32_t votes = CheckStepCoherence (t);
        // Asks for 10 ms of reversed phase without a break, which is four hops at 44100 as well as
        // at 48000.
        if (static_cast<float> (stepped.antiPhaseHops * 128) >= 0.01f * static_cast<float> (rate))
            return false;
        // Undecided counts as seen, which carries the step through its first 42 ms, when no
        // harmonic is judged yet.
        if (votes == kUndecided || votes >= 2)
            stepped.lastSeen = t;
        if (t - stepped.lastSeen > Samples (0.016))
            return false;

        const auto to = static_cast<float> (stepped.toPitch);
        const float ft = PitchFrequency (to);
        bool octave = false;
        for (int32_t i = 0; i < frame.count; ++i)
        {
            const auto& note = frame.notes[i];
            if (note.key == stepped.key)
                continue;
            const int32_t n = HarmonicNumber (ft / PitchFrequency (note.pitch));
            if (n == 0)
                continue;
            // As a unison or a harmonic from 3 to 8 of another note, the target's partials prove
            // nothing about a step.
            if (n != 2)
                return false;
            octave = true;
        }
        if (octave)
        {
            if (votes == kUndecided || votes < 2)
                return false;
            // Set once per step and not cleared when the octave note goes away, so the 36 ms below
            // run from its first appearance.
            if (stepped.octaveSince == 0)
                stepped.octaveSince = t;
            // The note an octave below may really sound, the target being only its second harmonic.
            const float fo = PitchFrequency (to - 12.0f);
            int32_t hits = 0;
            // Odd harmonics of the lower note fall between those of the target, so two of them
            // present speak for the lower note. Even ones would coincide with the target's own.
            for (int32_t h : { 1, 3, 5 })
            {
                const auto e = analysis.EstimateHarmonic (HarmonicAnalysis::kShortWindow, h, fo);
                if (e.magnitude > 0.35f * stepped.levels[0] && std::fabs (e.pitch - (to - 12.0f)) < 0.43f)
                    ++hits;
            }
            if (hits >= 2 || t - stepped.octaveSince > Samples (0.036))
                return false;
        }

        float kept[3];
        int32_t count = 0;
        for (int32_t h = 1; h <= 3; ++h)
        {
            // The long window is analysed just while a step is held, so it has no estimate on the
            // first sustained hop; the 29 ms allowance at the end covers that.
            const auto e = analysis.EstimateHarmonic (HarmonicAnalysis::kLongWindow, h, ft);
            if (e.magnitude > std::max (0.22f * stepped.levels[h - 1], 0.00035f) && std::fabs (e.pitch - to) < 0.43f)
                kept[count++] = e.pitch;
        }
        if (count >= 2)
        {
            if (count == 3)
                Sort3 (kept);
            else if (kept[0] > kept[1])
                std::swap (kept[0], kept[1]);
            if (kept[count - 1] - kept[0] < 0.48f)
            {
                const float med = count == 3 ? kept[1] : 0.5f * (kept[0] + kept[1]);
                stepped.confirmTime = t;
                // Moves a quarter of the way per confirmed hop: 61.00 with a median of 61.20
                // becomes 61.05.
                stepped.pitch = 0.75f * stepped.pitch + 0.25f * med;
            }
        }
        return t - stepped.confirmTime <= Samples (0.029);
    }

    int32_t ChordState::CheckStepCoherence (uint64_t t) noexcept
    {
        auto& s = stepped;
        const float seconds = static_cast<float> (t - s.commitTime) / static_cast<float> (rate);
        // De-rotating harmonic h by rho^h makes a partial at exactly h times the target read the same every hop.
        const double turn = -2.0 * std::numbers::pi * static_cast<double> (s.targetFrequency) * seconds;
        // The hops from 10 to 42 ms after the commit form the reference, 12 of them at 48000;
        // judging starts when it is complete.
        const bool accumulate = seconds >= 0.01f && seconds < 0.042f;
        const int32_t k = s.ringIndex;
        int32_t evaluated = 0;
        int32_t votes = 0;
        bool antiPhase = false;
        for (int32_t i = 0; i < 3; ++i)
        {
            const int32_t h = i + 1;
            // Folding the angle into one turn while still in double keeps precision that a large
            // angle would lose as a float.
            const auto rotation = std::polar (1.0f, static_cast<float> (std::remainder (turn * h, 2.0 * std::numbers::pi)));
            const std::complex<float> y
                = analysis.SpectrumAt (HarmonicAnalysis::kShortWindow, static_cast<float> (h) * s.targetFrequency)
                  * rotation;
            // Running sum of the last eight hops: the newest goes in as the one it replaces in the
            // ring comes out.
            s.recentSums[i] += y - s.recentRing[k][i];
            s.recentRing[k][i] = y;
            if (accumulate)
            {
                s.referenceSums[i] += y;
                s.referencePowers[i] += std::norm (y);
            }
            if (seconds >= 0.042f && s.referenceHops > 0)
            {
                const auto hops = static_cast<float> (s.referenceHops);
                const std::complex<float> mean = s.referenceSums[i] / hops;
                const float p = std::norm (mean);
                // Skips a harmonic whose reference phases scattered, as its mean then keeps under
                // a fifth of the average power, or whose mean is too faint to compare with.
                if (s.referencePowers[i] * 0.2f / hops > p || p < 1e-7f)
                    continue;
                const std::complex<float> recent = 0.125f * s.recentSums[i];
                const float g = (recent * std::conj (mean)).real();
                const float q = std::norm (recent);
                ++evaluated;
                // Votes when the recent mean points roughly along the reference, within about 70
                // degrees, at a comparable size. Half the reference in phase gives, for p = 1, g =
                // 0.5 and q = 0.25, and passes all three tests.
                if (g > 0.33f * p && q < 9.0f * p && 0.12f * q * p < g * g)
                    ++votes;
                if (g < -0.3f * p && p > 0.4f * s.referencePowers[i] / hops && q < 6.25f * p && 0.18f * q * p < g * g)
                    antiPhase = true;
            }
        }
        if (accumulate)
            ++s.referenceHops;
        s.ringIndex = (k + 1) & 7;
        // One reversed harmonic is enough to mark the hop, but a single hop without any starts the
        // count over.
        s.antiPhaseHops = antiPhase ? s.antiPhaseHops + 1 : 0;
        return evaluated >= 2 ? votes : kUndecided;
    }
}
