/*
 * Looks for an upper note that slides a whole step down over a steady bass while the notes above
 * it die away. Refine keeps a comb tuned to the lowest note and searches the residual for a
 * candidate, storing the time each kind of evidence was last seen. When all of it is recent for
 * two hops running, the key is held at the lower pitch, and SustainHeld decides each later hop.
 * Losing the bass, or a change of its key or pitch, drops both candidate and hold.
 */
#include "tracker_engine/stages/neighbors/NeighborTracker.h"

#include "tracker_engine/stages/chord/NoteMath.h"

#include <algorithm>
#include <cmath>

namespace neighbors
{
    using chord::AnotherNoteWithin;
    using chord::HarmonicAnalysis;
    using chord::NearHarmonicOf;
    using chord::PitchFrequency;

    namespace
    {
        // 1 % of the frequency, but at least 10: the two meet at 1000 Hz.
        float Tolerance (float f) noexcept { return std::max (0.01f * f, 10.0f); }
    }

    NeighborTracker::NeighborTracker (int32_t rate) : rate (rate), demodulator (48, 1), analysis (rate) {}

    bool NeighborTracker::Older (uint64_t t, uint64_t since, float seconds) const noexcept
    {
        // The difference is taken on integers first, so a large running time costs no float
        // precision.
        return static_cast<float> (t - since) > seconds * static_cast<float> (rate);
    }

    void NeighborTracker::ClearCandidate() noexcept
    {
        candidateKey = candidateSince = upperStrongTime = glideTime = fadedTime = 0;
        candidatePitch = confirmCount = 0;
        upperLevel = 0.0f;
    }

    void NeighborTracker::ClearHeld() noexcept
    {
        heldKey = heldSince = heldConfirmTime = 0;
        heldPitch = 0;
        heldSmoothedPitch = heldReferenceLevel = 0.0f;
    }

    // The followed semitone levels stay; UpperNotesFaded discards them itself once a hop has been
    // missed.
    void NeighborTracker::SwitchOff() noexcept
    {
        bassKey = 0;
        comb.SetDelay (0.0f);
        ClearCandidate();
        ClearHeld();
    }

    void NeighborTracker::Reset() noexcept
    {
        comb.Reset();
        combPitch = 0.0f;
        bassKey = bassSince = 0;
        std::fill (std::begin (semitones), std::end (semitones), SemitoneLevels {});
        ClearCandidate();
        ClearHeld();
        analysis.Reset();
    }

    void NeighborTracker::Refine (const TrackerFrame& inner, TrackerFrame& out) noexcept
    {
        const uint64_t t = inner.header;
        if (inner.count == 0)
        {
            SwitchOff();
            return;
        }
        const TrackerNote* low = &inner.notes[0];
        for (int32_t i = 1; i < inner.count; ++i)
            if (inner.notes[i].pitch < low->pitch)
                low = &inner.notes[i];
        // Written as a negation so that a NaN pitch switches the tracker off too.
        if (! (low->pitch >= 37.0f && low->pitch <= 53.0f))
        {
            SwitchOff();
            return;
        }

        bool fresh;
        // bassKey is 0 after SwitchOff, so a bass that returns starts afresh and must again last
        // 50 ms before a search.
        if (low->key != bassKey || std::fabs (combPitch - low->pitch) > 0.8f)
        {
            bassKey = low->key;
            bassSince = t;
            ClearCandidate();
            ClearHeld();
            combPitch = low->pitch;
            fresh = true;
        }
        else
        {
            combPitch += 0.14f * (low->pitch - combPitch);
            fresh = heldKey == 0;
        }
        comb.SetDelay (static_cast<float> (rate) / PitchFrequency (combPitch));

        // Not fresh means the bass is unchanged and a key is held. When SustainHeld fails it has
        // not touched out, so the note returns to the pitch the frame already gives it.
        if (! fresh)
        {
            analysis.AnalyseHop (t, false);
            if (! SustainHeld (inner, out))
            {
                ClearCandidate();
                ClearHeld();
            }
            return;
        }
        // The test needs notes above the upper one that can fade, and a bass that has kept its key
        // for 50 ms, 2400 samples at 48000.
        if (inner.count < 4 || static_cast<float> (t - bassSince) < 0.05f * static_cast<float> (rate))
        {
            ClearCandidate();
            return;
        }

        int32_t u = -1;
        for (int32_t i = 0; i < inner.count; ++i)
        {
            const float pitch = inner.notes[i].pitch;
            const float above = pitch - combPitch;
            if (pitch >= 42.0f && pitch <= 56.0f && above >= 3.4f && above <= 12.5f
                && (u < 0 || pitch < inner.notes[u].pitch))
                u = i;
        }
        if (u < 0)
        {
            ClearCandidate();
            return;
        }
        const TrackerNote& upper = inner.notes[u];
        const auto c = static_cast<int32_t> (std::lroundf (upper.pitch));
        // A candidate is a key at one rounded pitch; if either changes, all evidence gathered so
        // far is void.
        if (upper.key != candidateKey || c != candidatePitch)
        {
            ClearCandidate();
            candidateKey = upper.key;
            candidatePitch = c;
            candidateSince = t;
        }

        analysis.AnalyseHop (t, false);
        // Runs ahead of the early returns below, because its levels survive only when they are
        // updated every hop.
        if (UpperNotesFaded (inner, upper))
            fadedTime = t;

        const int32_t n = c - 2;
        const float fN = PitchFrequency (static_cast<float> (n));
        // A lower neighbour on a harmonic of the bass cannot be told from the bass.
        if (NearHarmonicOf (fN, PitchFrequency (combPitch), Tolerance (fN)))
            return;
        if (AnotherNoteWithin (inner, upper.key, static_cast<float> (n), 0.65f))
        {
            confirmCount = 0;
            return;
        }

        const auto atC = analysis.EstimateHarmonic (HarmonicAnalysis::kShortWindow, 1, PitchFrequency (static_cast<float> (c)));
        const auto atN = analysis.EstimateHarmonic (HarmonicAnalysis::kShortWindow, 1, fN);
        if (std::fabs (atC.pitch - static_cast<float> (c)) < 0.34f && atC.magnitude > 0.0025f)
        {
            upperStrongTime = t;
            // Moves 17 % towards a stronger measurement but loses at most 0.6 % per update, so it
            // remembers the level from before the slide.
            upperLevel = std::max (0.83f * upperLevel + 0.17f * atC.magnitude, 0.994f * upperLevel);
        }
        // The slide is caught between the two pitches: for c = 50 and n = 48, an estimate above
        // 48.48 and below 49.5.
        if (atN.pitch > static_cast<float> (n) + 0.48f && atN.pitch < static_cast<float> (c) - 0.5f)
            glideTime = t;

        // Some of these tests exclude each other within one hop. The lower estimate must now be
        // within 0.46 of n, while a glide needs it more than 0.48 above, so the glide has to come
        // from an earlier hop at most 32 ms ago. In the same way the upper pitch must have been
        // strong within 85 ms but be gone now. The harmonic count stands last because it costs the
        // most estimates.
        const bool decided = upperStrongTime != 0 && ! (static_cast<float> (t - candidateSince) < 0.065f * static_cast<float> (rate))
                             && ! Older (t, upperStrongTime, 0.085f) && glideTime != 0 && ! Older (t, glideTime, 0.032f)
                             && fadedTime != 0 && ! Older (t, fadedTime, 0.027f)
                             && std::fabs (atC.pitch - static_cast<float> (c)) > 0.75f
                             && std::fabs (atN.pitch - static_cast<float> (n)) < 0.46f
                             && atN.magnitude > std::max (0.17f * upperLevel, 0.0022f)
                             && CountResidualHarmonics (inner, upper.key, n) >= 2;
        if (! decided)
        {
            confirmCount = 0;
            return;
        }
        // The first hop that passes only counts; the second in a row starts the hold.
        if (confirmCount++ <= 0)
            return;

        heldKey = upper.key;
        heldSince = heldConfirmTime = t;
        // Keeps the original pitch, not the new one; SustainHeld takes 2 off it to get the pitch
        // it measures.
        heldPitch = c;
        heldSmoothedPitch = atN.pitch;
        heldReferenceLevel = atN.magnitude;
        StartPitchSync (n);
        out.notes[u] = { upper.key, atN.pitch, PitchFrequency (atN.pitch) };
    }

    bool NeighborTracker::SustainHeld (const TrackerFrame& inner, TrackerFrame& out) noexcept
    {
        const uint64_t t = inner.header;
        const float energy = std::norm (demodulator.Demodulate (comb, 1));
        // One weak hop is forgiven and the second in a row ends the hold.
        if (energy < 0.22f * referenceEnergy)
        {
            if (lowEnergyHops++ > 0)
                return false;
        }
        else
            lowEnergyHops = 0;
        // Jumps up to a stronger hop at once and sinks by at most 3.3 % a hop, so a slow natural
        // decay does not count as an end.
        referenceEnergy = std::max (energy, 0.967f * referenceEnergy);

        TrackerNote* found = chord::FindNote (out, heldKey);
        if (found != nullptr ? std::fabs (found->pitch - static_cast<float> (heldPitch)) > 0.8f
                             : out.count >= TrackerFrame::kMaximumNotes)
            return false;
        const int32_t n = heldPitch - 2;
        // Another inner note near the held or the original pitch could supply the energy measured
        // here, so the hold gives way to it.
        if (AnotherNoteWithin (inner, heldKey, static_cast<float> (n), 0.65f)
            || AnotherNoteWithin (inner, heldKey, static_cast<float> (heldPitch), 0.65f))
            return false;

        const auto e = analysis.EstimateHarmonic (HarmonicAnalysis::kShortWindow, 1, PitchFrequency (static_cast<float> (n)));
        if (std::fabs (e.pitch - static_cast<float> (n)) < 0.57f && e.magnitude > std::max (0.36f * heldReferenceLevel, 0.0015f)
            && CountResidualHarmonics (inner, heldKey, n) >= 1)
        {
            heldSmoothedPitch = 0.76f * heldSmoothedPitch + 0.24f * e.pitch;
            heldReferenceLevel = std::max (e.magnitude, 0.998f * heldReferenceLevel);
            heldConfirmTime = t;
        }
        // More than 14 ms without a confirming hop ends the hold, 672 samples at 48000, and 0.38 s
        // is its limit even when confirmed.
        if (Older (t, heldConfirmTime, 0.014f) || Older (t, heldSince, 0.38f))
            return false;

        const TrackerNote held { heldKey, heldSmoothedPitch, PitchFrequency (heldSmoothedPitch) };
        if (found != nullptr)
            *found = held;
        else
            out.notes[out.count++] = held;
        return true;
    }

    // Starts at the second harmonic because the callers judge the fundamental themselves.
    // Harmonics that another note could explain are left out, so a low count may also mean that
    // few could be tested.
    int32_t NeighborTracker::CountResidualHarmonics (const TrackerFrame& inner, uint64_t excludedKey,
                                                     int32_t pitch) const noexcept
    {
        const float fp = PitchFrequency (static_cast<float> (pitch));
        int32_t count = 0;
        for (int32_t h = 2; h <= 8; ++h)
        {
            const float fh = static_cast<float> (h) * fp;
            bool shared = false;
            for (int32_t i = 0; i < inner.count && ! shared; ++i)
                shared = inner.notes[i].key != excludedKey && NearHarmonicOf (fh, inner.notes[i].frequency, Tolerance (fh));
            if (shared)
                continue;
            const auto e = analysis.EstimateHarmonic (HarmonicAnalysis::kShortWindow, h, fp);
            if (e.magnitude > 0.0008f && std::fabs (e.pitch - static_cast<float> (pitch)) < 0.5f)
                ++count;
        }
        return count;
    }

    bool NeighborTracker::UpperNotesFaded (const TrackerFrame& inner, const TrackerNote& upper) noexcept
    {
        const uint64_t t = inner.header;
        const float fN = PitchFrequency (static_cast<float> (candidatePitch - 2));
        bool faded = false;
        for (int32_t i = 0; i < inner.count; ++i)
        {
            const auto& x = inner.notes[i];
            // Only notes at least 3 semitones above the candidate are followed, up to 84, which
            // also bounds the index k.
            if (! (x.pitch <= 84.0f && x.pitch >= upper.pitch + 3.0f))
                continue;
            const auto k = static_cast<int32_t> (std::lroundf (x.pitch));
            auto& s = semitones[k];
            // Levels carry over only from the hop exactly 128 samples earlier and under the same
            // key; otherwise they restart at 0 and cannot vote in this hop.
            if (s.key != x.key || t != s.time + 128)
            {
                s = {};
                s.key = x.key;
            }
            s.time = t;

            const float fe = PitchFrequency (static_cast<float> (k));
            int32_t votes = 0;
            float sumMeasured = 0.0f;
            float sumFollowed = 0.0f;
            for (int32_t h = 2; h <= 11; ++h)
            {
                const float fh = static_cast<float> (h) * fe;
                const float tolerance = Tolerance (fh);
                // Harmonics shared with the pitch two below the candidate are skipped as well,
                // since a note starting there would mask the fade.
                bool shared = NearHarmonicOf (fh, fN, tolerance);
                for (int32_t j = 0; j < inner.count && ! shared; ++j)
                    shared = j != i && NearHarmonicOf (fh, inner.notes[j].frequency, tolerance);
                if (shared)
                    continue;
                const auto e = analysis.EstimateHarmonic (HarmonicAnalysis::kShortWindow, h, fe);
                const float followed = s.level[h];
                // Compared before the level is updated, so a sudden drop is set against what came
                // before it.
                if (followed > 0.0008f)
                {
                    votes += 0.62f * followed > e.magnitude ? 1 : 0;
                    sumMeasured += e.magnitude * e.magnitude;
                    sumFollowed += followed * followed;
                }
                // Decays by 2 % a hop and moves 15 % of the way towards a larger measurement at the right pitch.
                s.level[h] = 0.98f * followed;
                // For a followed level of 0.01, a measured 0.02 gives 0.0113 and a weaker one
                // leaves 0.0098.
                if (std::fabs (e.pitch - static_cast<float> (k)) < 0.45f)
                    s.level[h] = std::max (0.85f * 0.98f * followed + 0.15f * e.magnitude, 0.98f * followed);
            }
            // Needs two harmonics that fell by over 38 % and a total energy below 27 % of the
            // followed one. The loop goes on after a hit so that the other notes' levels stay
            // current.
            faded = faded || (sumFollowed > 1e-5f && votes >= 2 && 0.27f * sumFollowed > sumMeasured);
        }
        return faded;
    }

    void NeighborTracker::StartPitchSync (int32_t pitch) noexcept
    {
        demodulator.SetPitch (static_cast<float> (pitch), rate);
        // Taken right after the pitch is set, so the first sustained hop already has a level to be
        // compared with.
        referenceEnergy = std::norm (demodulator.Demodulate (comb, 1));
        lowEnergyHops = 0;
    }
}
