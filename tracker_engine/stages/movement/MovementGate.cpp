/*
 * Compares a frame before and after the chord refinement and either leaves the refined frame or
 * replaces it with the inner one. PushSample fills a ring of input that Energy reads back when two
 * rival pitches must be weighed. Apply first records which semitones changed key, then lets the
 * first differing note decide for the whole frame. Its verdicts are kept by key in one accepted
 * and one rejected slot, where 0 means empty, so a later frame with that key skips the
 * measurement.
 */
#include "tracker_engine/stages/movement/MovementGate.h"

#include "tracker_engine/stages/Wrap.h"
#include "tracker_engine/stages/chord/NoteMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace movement
{
    namespace
    {
        // Must stay a power of two for the mask in PushSample, and hold 4 samples per window
        // point: 4 * 372 = 1488 at 48000.
        constexpr int32_t kRingLength = 2048;
        constexpr int32_t kMaximumWindow = 512;

        int32_t NoteIndex (float pitch) noexcept
        {
            // NaN would survive the clamp and give lround no valid result; the clamp itself keeps
            // the index inside the 128-entry arrays.
            if (! std::isfinite (pitch))
                return 0;
            return static_cast<int32_t> (std::lround (std::clamp (pitch, 0.0f, 127.0f)));
        }
    }

    MovementGate::MovementGate (int32_t rate)
        : rate (rate),
          length (static_cast<int32_t> (std::lround (rate * 0.031 * 0.25))),
          raw (kRingLength, 0.0f),
          window (kMaximumWindow, 0.0f)
    {
        // A Hann window sampled at half steps and divided by its length, so its weights sum to 1
        // and energies do not depend on the rate.
        for (int32_t j = 0; j < length; ++j)
            window[static_cast<size_t> (j)]
                = static_cast<float> ((1.0 - std::cos (2.0 * std::numbers::pi * (j + 0.5) / length)) / length);
    }

    void MovementGate::Reset() noexcept
    {
        ringIndex = 0;
        std::fill (raw.begin(), raw.end(), 0.0f);
        std::fill (std::begin (lastTime), std::end (lastTime), 0);
        std::fill (std::begin (keyAt), std::end (keyAt), 0);
        std::fill (std::begin (changeTime), std::end (changeTime), 0);
        candidateKey = candidateTime = acceptedKey = rejectedKey = 0;
    }

    void MovementGate::PushSample (float x) noexcept
    {
        // A stored NaN would spoil every energy whose window still covers it.
        raw[static_cast<size_t> (ringIndex)] = std::isfinite (x) ? x : 0.0f;
        ringIndex = (ringIndex + 1) & (kRingLength - 1);
    }

    void MovementGate::Apply (const TrackerFrame& inner, TrackerFrame& out) noexcept
    {
        const uint64_t t = inner.header;
        for (int32_t i = 0; i < inner.count; ++i)
        {
            const auto& note = inner.notes[i];
            const int32_t k = NoteIndex (note.pitch);
            // A semitone counts as struck again when a different key takes it less than 30 ms
            // after it was last seen, 1440 samples at 48000.
            if (keyAt[k] != 0 && keyAt[k] != note.key && static_cast<double> (t - lastTime[k]) < 0.03 * rate)
                changeTime[k] = t;
            keyAt[k] = note.key;
            lastTime[k] = t;
        }

        if (out.count == 0)
        {
            candidateKey = acceptedKey = rejectedKey = 0;
            return;
        }
        // With no inner note to compare pitches with, the first outward note decides: a key still
        // on trial is rejected, an accepted or unknown one passes.
        if (inner.count == 0)
        {
            const uint64_t k = out.notes[0].key;
            if (k == rejectedKey)
                out = inner;
            else if (k != acceptedKey && k == candidateKey)
            {
                rejectedKey = k;
                out = inner;
            }
            return;
        }

        // Notes that agree with the inner frame are skipped; the first that does not settles the
        // frame, as undoing it means copying the whole inner frame.
        for (int32_t index = 0; index < out.count; ++index)
        {
            const TrackerNote o = out.notes[index];
            const uint64_t k = o.key;
            const TrackerNote* i = chord::FindNote (inner, k);
            if (i != nullptr && std::fabs (i->pitch - o.pitch) < 0.01f)
                continue;
            if (k == rejectedKey)
            {
                out = inner;
                return;
            }
            if (k == acceptedKey)
                return;
            if (i == nullptr)
            {
                // A note the chord refinement added.
                if (k == candidateKey)
                {
                    rejectedKey = k;
                    out = inner;
                }
                return;
            }
            if (std::fabs (i->pitch - o.pitch) < 0.5f)
                continue;

            // Only semitones at least two below the inner pitch count, so a key change on the
            // note's own semitone does not start a trial.
            const int32_t n = NoteIndex (i->pitch);
            bool reattackBelow = false;
            for (int32_t j = 0; j <= n - 2; ++j)
                if (changeTime[j] != 0 && static_cast<double> (t - changeTime[j]) < 0.021 * rate)
                    reattackBelow = true;
            if (! reattackBelow && candidateKey != k)
            {
                acceptedKey = k;
                return;
            }
            // The clock starts once per key. A trial already running goes on even after the 21 ms
            // of the lower strike have passed.
            if (reattackBelow && candidateKey != k)
            {
                candidateKey = k;
                candidateTime = t;
            }
            // Gives the window time to fill with sound from after the strike: 768 samples at
            // 48000, about half of its 1488.
            if (static_cast<double> (t - candidateTime) < 0.016 * rate)
            {
                out = inner;
                return;
            }
            if (NewPitchDominates (inner, *i, o.pitch))
                acceptedKey = k;
            else
            {
                rejectedKey = k;
                out = inner;
            }
            return;
        }
    }

    float MovementGate::Energy (float frequency) const noexcept
    {
        // A Hann-windowed DFT over the newest 4N samples, every 4th sample averaged with the one 2 later.
        const int32_t start = ringIndex - 4 * length;
        // Phase advance per window point, which is 4 input samples. Averaging samples 2 apart
        // cancels a quarter of the rate, which would otherwise fold onto 0 Hz.
        const double step = -2.0 * std::numbers::pi * frequency * 4.0 / rate;
        std::complex<double> sum;
        for (int32_t j = 0; j < length; ++j)
        {
            const float a = raw[static_cast<size_t> (stages::Wrap (start + 4 * j, kRingLength))];
            const float b = raw[static_cast<size_t> (stages::Wrap (start + 4 * j + 2, kRingLength))];
            const double x = 0.5 * (static_cast<double> (a) + b) * window[static_cast<size_t> (j)];
            sum += x * std::polar (1.0, step * j);
        }
        return static_cast<float> (std::norm (sum));
    }

    bool MovementGate::NewPitchDominates (const TrackerFrame& inner, const TrackerNote& innerNote,
                                          float newPitch) const noexcept
    {
        const float fo = chord::PitchFrequency (innerNote.pitch);
        const float fq = chord::PitchFrequency (newPitch);
        float sumOld = 0.0f;
        float sumNew = 0.0f;
        int32_t votes = 0;
        for (int32_t h = 2; h <= 6; ++h)
        {
            const float ho = static_cast<float> (h) * fo;
            const float hq = static_cast<float> (h) * fq;
            bool shared = false;
            for (int32_t i = 0; i < inner.count && ! shared; ++i)
            {
                const auto& other = inner.notes[i];
                if (other.key == innerNote.key)
                    continue;
                const float fm = chord::PitchFrequency (other.pitch);
                // A harmonic number is dropped for both pitches when either side lies near another
                // note's harmonic, so the two sums stay comparable. If all five are dropped there
                // are no votes and the new pitch loses.
                shared = chord::NearHarmonicOf (ho, fm, 23.0f) || chord::NearHarmonicOf (hq, fm, 23.0f);
            }
            if (shared)
                continue;
            const float eo = Energy (ho);
            const float eq = Energy (hq);
            sumOld += eo;
            sumNew += eq;
            if (1.3f * eo < eq && eq > 1e-8f)
                ++votes;
        }
        return votes >= 2 && sumNew > 1.33f * sumOld;
    }
}
