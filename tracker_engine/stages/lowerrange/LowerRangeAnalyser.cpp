/*
 * Turns the input into short histories of 13 spectral probes for each of 27 low notes and
 * condenses them into features of the even harmonics. PushSample feeds the decimator and, about
 * once per 2 ms, calls Step, which transforms the newest samples and writes one row per note into
 * a ring of 64. The notes share one stepIndex, so a row number means the same moment for each of
 * them. ExtractEvenFeatures only reads the ring.
 */
#include "tracker_engine/stages/lowerrange/LowerRangeAnalyser.h"

#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/FiniteSample.h"

#include <algorithm>
#include <cmath>

namespace lowerrange
{
    namespace
    {
        // ExtractEvenFeatures relies on this order: index k below 10 holds harmonic k + 1, so odd
        // harmonics have even indexes, and 10 to 12 lie between harmonics.
        constexpr double kRangeProbeMultipliers[LowerRangeAnalyser::kProbes] { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2.5, 4.5, 6.5 };
        // Input samples between steps: 96 at 48000 Hz; at 44100 Hz 2 ms is 88.2 samples, which
        // comes out as 88 or 92.
        constexpr int32_t kStepIntervals[3] { 88, 92, 96 };
    }

    LowerRangeAnalyser::LowerRangeAnalyser (int32_t sampleRate)
        : rate (sampleRate), spectra (sampleRate), notes (static_cast<size_t> (jointpick::LowNoteSpectra::kNotes))
    {
        for (int32_t j = 0; j < jointpick::LowNoteSpectra::kNotes; ++j)
        {
            const int32_t n = jointpick::LowNoteSpectra::kLowestNote + j;
            const double f = live::NoteFrequency (n);
            LowRangeTrack& note = notes[static_cast<size_t> (j)];
            note.windowIndex = jointpick::LowNoteSpectra::WindowIndex (n);
            for (size_t k = 0; k < kProbes; ++k)
            {
                const double mu = kRangeProbeMultipliers[k];
                note.bins[k] = spectra.Position (mu * f);
                const double omega = 2.0 * M_PI * f * mu / rate;
                for (size_t d = 0; d < 3; ++d)
                {
                    // A steady tone gains interval * omega of phase from one step to the next; the
                    // negative angle takes that back, so its response stands still. A 110 Hz probe
                    // at 48000 Hz turns by about -1.38 radians per step.
                    const auto u = static_cast<float> (-kStepIntervals[d] * omega);
                    note.rotation[d][k] = { std::cos (u), std::sin (u) };
                }
            }
        }
        Reset();
    }

    void LowerRangeAnalyser::Reset() noexcept
    {
        stepAccumulator = 0;
        stepIndex = 0;
        sampleCount = 0;
        lastStepSample = 0;
        stepCount = 0;
        decimator.Reset();
        stepSamples.fill (0);
        for (LowRangeTrack& note : notes)
        {
            // Must have length 1: a zero phasor would wipe out the responses and be divided by its
            // own zero length in Step.
            note.phasor.fill ({ 1.0f, 0.0f });
            for (ProbeRow& row : note.response)
                row.fill ({});
        }
    }

    float LowerRangeAnalyser::WindowMilliseconds (int32_t pitch) const noexcept
    {
        const int32_t length = spectra.Length (jointpick::LowNoteSpectra::WindowIndex (pitch));
        return static_cast<float> (length) * 4000.0f / static_cast<float> (rate);
    }

    bool LowerRangeAnalyser::PushSample (float x) noexcept
    {
        const float finite = stages::FiniteSample (x);
        decimator.Push (&finite, 1);
        ++sampleCount;
        if (sampleCount % 4 != 0)
            return false;
        stepAccumulator += 2000;
        if (stepAccumulator < rate)
            return false;
        // Keeping the remainder makes the steps average 500 per second. At 44100 Hz the first
        // comes after 23 additions (46000, leaving 1900), the next after 22.
        stepAccumulator -= rate;
        Step();
        return true;
    }

    void LowerRangeAnalyser::Step() noexcept
    {
        const uint64_t interval = sampleCount - lastStepSample;
        lastStepSample = sampleCount;
        ++stepCount;
        stepIndex = (stepIndex + 1) % kSteps;
        stepSamples[static_cast<size_t> (stepIndex)] = sampleCount;
        spectra.Transform (decimator);

        // Steps fall on multiples of 4 samples, so 88, 92 and 96 map to rotation rows 0, 1 and 2.
        const auto d = static_cast<size_t> (std::clamp (static_cast<int32_t> (interval / 4) - 22, 0, 2));
        // Rounding slowly changes the phasors' length, which would scale the responses, so it is
        // set back to 1 at intervals.
        const bool renormalise = stepCount % 128 == 0;
        for (LowRangeTrack& note : notes)
            for (size_t k = 0; k < kProbes; ++k)
            {
                std::complex<float>& phasor = note.phasor[k];
                phasor = phasor * note.rotation[d][k];
                if (renormalise)
                    phasor = phasor / std::abs (phasor);
                note.response[static_cast<size_t> (stepIndex)][k] = spectra.Probe (note.windowIndex, note.bins[k]) * phasor;
            }
    }

    EvenFeatureSet LowerRangeAnalyser::ExtractEvenFeatures (int32_t p, int32_t i) const noexcept
    {
        EvenFeatureSet records {};
        // The oldest row read is i + 12 steps back, at most 62, which the 64-step ring still
        // holds.
        if (p < jointpick::LowNoteSpectra::kLowestNote || p > jointpick::LowNoteSpectra::kHighestNote || i < 0 || i > 50
            || stepCount <= static_cast<uint64_t> (i) + 12)
            return records;

        const LowRangeTrack& note = notes[static_cast<size_t> (p - jointpick::LowNoteSpectra::kLowestNote)];
        const auto at = [&] (int32_t back) -> const ProbeRow& {
            return note.response[static_cast<size_t> (((stepIndex - i - back) % kSteps + kSteps) % kSteps)];
        };
        // A, B, C, D, E: the responses 0, 3, 6, 9 and 12 steps before the step asked for.
        const ProbeRow& a = at (0);
        const ProbeRow& b = at (3);
        const ProbeRow& c = at (6);
        const ProbeRow& d = at (9);
        const ProbeRow& e = at (12);

        std::array<float, kProbes> accel1 {}, accel2 {};
        for (size_t k = 0; k < kProbes; ++k)
        {
            // Zero when a change has shrunk to 0.78 of the one three steps earlier, so a smooth
            // decay scores low and a sudden change high.
            accel1[k] = std::abs ((a[k] - b[k]) - 0.78f * (b[k] - c[k]));
            accel2[k] = std::abs ((b[k] - c[k]) - 0.78f * (c[k] - d[k]));
        }
        float oddAccel1 = 0.0f, oddAccel2 = 0.0f, betweenAccel = 0.0f;
        for (size_t k = 0; k <= 8; k += 2)
        {
            oddAccel1 += accel1[k] / 5.0f;
            oddAccel2 += accel2[k] / 5.0f;
        }
        for (size_t k = 10; k <= 12; ++k)
            betweenAccel += accel1[k] / 3.0f;

        for (size_t h = 0; h < records.size(); ++h)
        {
            const size_t k = 2 * h + 1;
            // Harmonic 10 has only harmonic 9 beside it among the probes.
            const size_t lo = k - 1;
            // For harmonic 10 both neighbours become index 8, counted twice; index 10 would be the
            // 2.5 probe.
            const size_t hi = std::min<size_t> (k + 1, 8);
            const float bk = std::abs (b[k]);
            const float ck = std::abs (c[k]);
            // The newest row a is left out, so a fresh change can't raise the scale it is measured
            // by. The constant keeps den above zero in silence.
            const float den = 0.025f * (bk + ck) + 0.35f * std::abs (b[k] - c[k]) + 0.12f * std::abs (c[k] - d[k]) + 0.00008f;
            const auto level = [den] (float x) { return std::min (6.0f, std::log1p (x / den)); };

            std::array<float, 18>& f = records[h].f;
            f[0] = 1.0f;
            f[1] = static_cast<float> (p - 53) / 13.0f;
            f[2] = std::clamp (std::log (den / 0.002f), -4.0f, 5.0f);
            f[3] = level (std::abs (b[k] - c[k]));
            f[4] = level (std::abs (c[k] - d[k]));
            f[5] = level (accel2[k]);
            f[6] = level (bk);
            f[7] = level (std::abs ((c[k] - d[k]) - 0.78f * (d[k] - e[k])));
            f[8] = level ((accel1[lo] + accel1[hi]) / 2.0f);
            f[9] = level ((accel2[lo] + accel2[hi]) / 2.0f);
            f[10] = level ((std::abs (a[lo] - b[lo]) + std::abs (a[hi] - b[hi])) / 2.0f);
            f[11] = level ((std::abs (b[lo] - c[lo]) + std::abs (b[hi] - c[hi])) / 2.0f);
            f[12] = level (oddAccel1);
            f[13] = level (oddAccel2);
            f[14] = level ((std::abs (b[lo]) + std::abs (b[hi])) / 2.0f);
            f[15] = level (accel1[k]);
            f[16] = accel1[k];
            f[17] = betweenAccel;

            const float movement = std::abs (b[k] - c[k]) + std::abs (c[k] - d[k]);
            const float magnitude = bk + ck + 0.00016f;
            // Picks the offset and spread in ModelValue. With b and c at 0.01, movement above
            // about 0.0026 gives class 1 and above about 0.0101 class 2.
            records[h].movementClass = movement > 0.5f * magnitude ? 2 : movement > 0.13f * magnitude ? 1 : 0;
        }
        return records;
    }
}
