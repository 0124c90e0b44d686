/*
 * Follows a bass and the note above it hop by hop, and moves the upper note a whole step down when
 * the evidence lasts. Samples pass through a comb tuned to the bass, so the analysis sees mostly
 * what the bass does not explain. Refine tunes that comb, then either looks for a fall or, once a
 * key is held, leaves the frame to SustainHeld. A hold that ends clears the tracking state as
 * well, so the next fall has to be proved from the start.
 */
#include "tracker_engine/stages/movement/MovementTracker.h"

#include "tracker_engine/stages/chord/NoteMath.h"

#include <cmath>
#include <numbers>

namespace movement
{
    using chord::AnotherNoteWithin;
    using chord::HarmonicAnalysis;
    using chord::PitchFrequency;

    MovementTracker::MovementTracker (int32_t rate) : rate (rate), demodulator (64, 2), analysis (rate) {}

    // The times are unsigned, so since must not be later than t or the difference wraps to a huge
    // value.
    bool MovementTracker::Within (uint64_t t, uint64_t since, double seconds) const noexcept
    {
        return static_cast<double> (t - since) < seconds * rate;
    }

    void MovementTracker::ClearTracking() noexcept
    {
        trackedKey = trackedSince = levelTime = 0;
        trackedPitch = 0;
        referenceTotal = referenceHigh = 0.0f;
        fallCount = 0;
    }

    void MovementTracker::ClearHeld() noexcept
    {
        heldKey = heldSince = heldConfirmTime = 0;
        heldFrom = heldTo = 0;
        heldPitch = heldReference = 0.0f;
    }

    // The pitch sync history needs no clearing here, because PreparePitchSync restarts its
    // counters whenever a hold begins.
    void MovementTracker::Reset() noexcept
    {
        analysis.Reset();
        ClearTracking();
        ClearHeld();
        comb.Reset();
        combPitch = 0.0f;
        bassKey = 0;
        restrikeTime = 0;
    }

    void MovementTracker::Refine (const TrackerFrame& inner, TrackerFrame& out) noexcept
    {
        const uint64_t t = inner.header;
        const TrackerNote* bass = nullptr;
        for (int32_t i = 0; i < inner.count; ++i)
        {
            const auto& note = inner.notes[i];
            if (note.pitch >= 37.0f && note.pitch <= 53.0f && (bass == nullptr || note.pitch < bass->pitch))
                bass = &note;
        }
        if (bass == nullptr)
        {
            ClearTracking();
            ClearHeld();
            combPitch = 0.0f;
            comb.SetDelay (0.0f);
            bassKey = 0;
            restrikeTime = 0;
            return;
        }

        // After a reset combPitch is 0, so the first bass always counts as a jump and is taken
        // over at once instead of being approached slowly.
        const float moved = std::fabs (combPitch - bass->pitch);
        if (moved > 0.85f)
        {
            restrikeTime = 0;
            ClearTracking();
            ClearHeld();
            combPitch = bass->pitch;
        }
        else
        {
            // A new key at nearly the same pitch is the same bass note struck again. The fall test
            // below only runs for 60 ms after such a strike.
            if (bassKey != 0 && bassKey != bass->key && moved < 0.48f)
                restrikeTime = t;
            combPitch += 0.14f * (bass->pitch - combPitch);
        }
        bassKey = bass->key;
        // One period of the bass in samples, about 436.4 for 110 Hz at 48000.
        comb.SetDelay (static_cast<float> (rate) / PitchFrequency (combPitch));

        const TrackerNote* upper = nullptr;
        for (int32_t i = 0; i < inner.count; ++i)
        {
            const auto& note = inner.notes[i];
            const float above = note.pitch - combPitch;
            if (note.pitch >= 42.0f && note.pitch <= 55.5f && above >= 3.4f && above <= 12.5f
                && (upper == nullptr || note.pitch < upper->pitch))
                upper = &note;
        }
        if (upper == nullptr && heldKey == 0)
        {
            ClearTracking();
            return;
        }

        // The flag is set only while a key is held, the one state in which the long window is
        // read.
        analysis.AnalyseHop (t, heldKey != 0);
        if (heldKey != 0)
        {
            if (! SustainHeld (inner, out))
            {
                ClearTracking();
                ClearHeld();
            }
            return;
        }

        // upper cannot be null here: without one, either nothing was held and the method has
        // returned, or SustainHeld took the frame.
        const auto r = static_cast<int32_t> (std::lroundf (upper->pitch));
        if (upper->key != trackedKey || r != trackedPitch)
        {
            ClearTracking();
            trackedKey = upper->key;
            trackedSince = t;
            trackedPitch = r;
        }

        const auto m = MeasureResidualHarmonics (r, HarmonicAnalysis::kShortWindow, inner, upper->key);
        // The references learn only from hops where the note clearly sounds at its own pitch, so a
        // fading note does not drag down the level it is judged by.
        if (m.countLow > 0 && m.low > 0.0015f && m.high > 0.0008f && std::fabs (m.meanPitch - upper->pitch) < 0.44f)
        {
            if (levelTime != 0)
            {
                // Rises by 12 % of the gap but falls by at most 0.9 % an update: from 1.0, a
                // measured 2.0 gives 1.12 and a measured 0.5 gives 0.991.
                referenceTotal = std::max (0.88f * referenceTotal + 0.12f * m.total, 0.991f * referenceTotal);
                referenceHigh = std::max (0.88f * referenceHigh + 0.12f * m.high, 0.99f * referenceHigh);
            }
            else
            {
                referenceTotal = m.total;
                referenceHigh = m.high;
            }
            levelTime = t;
        }
        // Needs 65 ms of the same key and pitch, and a reference no older than 105 ms: 3120 and
        // 5040 samples at 48000.
        if (Within (t, trackedSince, 0.065) || levelTime == 0 || static_cast<double> (t - levelTime) > 0.105 * rate)
            return;
        if (restrikeTime == 0 || static_cast<double> (t - restrikeTime) > 0.06 * rate)
        {
            fallCount = 0;
            return;
        }

        const auto m2 = MeasureResidualHarmonics (r - 2, HarmonicAnalysis::kShortWindow, inner, upper->key);
        // Either the upper harmonics lost more than 38 % of their reference, or the lower pitch
        // shows both low harmonics and clearly stronger high ones.
        const bool weakened = 0.62f * referenceHigh > m.high || (m2.countLow == 2 && m2.high > 1.6f * m.high);
        const bool falls = weakened && m2.low > 0.35f * referenceTotal
                           && m2.high > std::max (0.027f * referenceTotal, 0.001f) && m2.countHigh >= 2
                           && m2.total > 1.8f * m.total;
        if (! falls)
        {
            fallCount = 0;
            return;
        }
        // The first two falling hops only count, so the third in a row acts. One hop without a
        // fall starts the count again.
        if (fallCount <= 1)
        {
            ++fallCount;
            return;
        }
        fallCount = 3;
        for (int32_t i = 0; i < out.count; ++i)
        {
            auto& note = out.notes[i];
            // The refinements before may have moved or dropped the note. If it is no longer near
            // r, nothing is held, and the next falling hop tries again at once.
            if (note.key != upper->key || ! (std::fabs (note.pitch - static_cast<float> (r)) < 0.6f))
                continue;
            heldKey = upper->key;
            heldSince = heldConfirmTime = t;
            heldFrom = r;
            heldTo = r - 2;
            // Never 0 here, since a fall requires at least two measured high harmonics.
            heldPitch = m2.meanPitch;
            heldReference = m2.low;
            PreparePitchSync (m2.meanPitch);
            note.pitch = m2.meanPitch;
            note.frequency = PitchFrequency (m2.meanPitch);
            return;
        }
    }

    bool MovementTracker::SustainHeld (const TrackerFrame& inner, TrackerFrame& out) noexcept
    {
        const uint64_t t = inner.header;
        // Called before any other test so that the history gains one entry in every hop of the
        // hold; its 7-hop spacing depends on that.
        if (PitchSyncFaded())
            return false;
        TrackerNote* found = chord::FindNote (out, heldKey);
        // The hold stands only while the outward note is still near its old pitch, or, if it is
        // gone, while a slot is free to add it again.
        if (found != nullptr ? std::fabs (found->pitch - static_cast<float> (heldFrom)) > 0.7f
                             : out.count >= TrackerFrame::kMaximumNotes)
            return false;
        if (AnotherNoteWithin (inner, heldKey, static_cast<float> (heldTo), 0.65f)
            || AnotherNoteWithin (inner, heldKey, static_cast<float> (heldFrom), 0.6f))
            return false;

        const auto a = MeasureResidualHarmonics (heldTo, HarmonicAnalysis::kShortWindow, inner, heldKey);
        const auto b = MeasureResidualHarmonics (heldTo, HarmonicAnalysis::kLongWindow, inner, heldKey);
        const float threshold = std::max (0.34f * heldReference, 0.0012f);
        // The long window still covers sound from before the fall, so for the first 32 ms the
        // short window may confirm alone.
        if (a.low > threshold && a.high > std::max (0.009f * heldReference, 0.00038f)
            && ((b.low > 0.65f * threshold && b.high > 0.00035f) || Within (t, heldSince, 0.032)))
        {
            heldConfirmTime = t;
            heldPitch = 0.78f * heldPitch + 0.22f * a.meanPitch;
            heldReference = std::max (a.low, 0.998f * heldReference);
        }
        // Short gaps are bridged: the hold ends more than 17 ms after the last confirmation, 816
        // samples at 48000, and after 0.65 s in any case.
        if (static_cast<double> (t - heldConfirmTime) > 0.017 * rate
            || static_cast<double> (t - heldSince) > 0.65 * rate)
            return false;

        const TrackerNote held { heldKey, heldPitch, PitchFrequency (heldPitch) };
        if (found != nullptr)
            *found = held;
        else
            out.notes[out.count++] = held;
        return true;
    }

    void MovementTracker::PreparePitchSync (float pitch) noexcept
    {
        demodulator.SetPitch (pitch, rate);
        // Phase gained over 7 hops of 128 samples, brought within half a turn before the narrowing
        // to float. For 110 Hz at 48000 it is 2.053 turns, leaving 0.053.
        const double omega = 2.0 * std::numbers::pi * PitchFrequency (pitch) * 7.0 * 128.0 / rate;
        rotations[0] = std::polar (1.0f, static_cast<float> (std::remainder (omega, 2.0 * std::numbers::pi)));
        rotations[1] = std::polar (1.0f, static_cast<float> (std::remainder (2.0 * omega, 2.0 * std::numbers::pi)));
        historyIndex = historyCount = fadedHops = 0;
    }

    bool MovementTracker::PitchSyncFaded() noexcept
    {
        const std::complex<float> now[2] { demodulator.Demodulate (comb, 1), demodulator.Demodulate (comb, 2) };
        // The slot at historyIndex is the oldest one, written 7 hops ago, so nothing can be
        // compared until all seven are filled.
        if (historyCount < 7)
            ++historyCount;
        else
        {
            float predicted = 0.0f;
            float measured = 0.0f;
            bool kept = false;
            for (int32_t k = 0; k < 2; ++k)
            {
                // The value of 7 hops ago turned by the phase the held pitch advances in 7 hops.
                const std::complex<float> p = history[historyIndex][k] * rotations[k];
                const float e = std::norm (p);
                // The part of the new value that lies along the predicted one. At equal strength
                // but 60 degrees out of phase d is 0.5 e, too little to count as kept.
                const float d = (p * std::conj (now[k])).real();
                kept = kept || (e > 1e-7f && d > 0.65f * e);
                predicted += e;
                measured += std::norm (now[k]);
            }
            if (kept)
                fadedHops = 0;
            else
                fadedHops = 0.34f * predicted > measured ? fadedHops + 1 : 0;
        }
        history[historyIndex][0] = now[0];
        history[historyIndex][1] = now[1];
        historyIndex = (historyIndex + 1) % 7;
        return fadedHops >= 2;
    }

    ResidualProfile MovementTracker::MeasureResidualHarmonics (int32_t pitch, int32_t window, const TrackerFrame& inner,
                                                               uint64_t excludedKey) const noexcept
    {
        ResidualProfile profile;
        const auto p = static_cast<float> (pitch);
        const float fp = PitchFrequency (p);
        const float fc = PitchFrequency (combPitch);
        float low = 0.0f;
        float high = 0.0f;
        float weightedPitch = 0.0f;
        float weights = 0.0f;
        for (int32_t h = 1; h <= 7; ++h)
        {
            const float fh = static_cast<float> (h) * fp;
            // Response of a comb that subtracts the input one bass period earlier: 0 on a bass
            // harmonic, 2 halfway between two. Below 0.65, within about a tenth of the bass
            // frequency of a harmonic, dividing by it would mostly magnify noise.
            const float gain = 2.0f * std::fabs (std::sin (std::numbers::pi_v<float> * fh / fc));
            if (gain < 0.65f)
                continue;
            const float tolerance = std::max (0.018f * fh, 12.0f);
            bool shared = false;
            for (int32_t i = 0; i < inner.count && ! shared; ++i)
                shared = inner.notes[i].key != excludedKey
                         && chord::NearHarmonicOf (fh, PitchFrequency (inner.notes[i].pitch), tolerance);
            if (shared)
                continue;
            const auto e = analysis.EstimateHarmonic (window, h, fp);
            // The estimate must agree with the pitch asked for, or a neighbouring partial would be
            // counted as this note's harmonic.
            if (std::fabs (e.pitch - p) > 0.46f || e.magnitude < 0.0004f)
                continue;
            const float level = e.magnitude / gain;
            profile.level[h - 1] = level;
            if (h <= 2)
            {
                low += level * level;
                ++profile.countLow;
            }
            else
            {
                high += level * level;
                ++profile.countHigh;
            }
            weightedPitch += e.pitch * level;
            weights += level;
        }
        profile.low = std::sqrt (low);
        profile.high = std::sqrt (high);
        profile.total = profile.low + profile.high;
        if (weights > 0.0f)
            profile.meanPitch = weightedPitch / weights;
        return profile;
    }
}
