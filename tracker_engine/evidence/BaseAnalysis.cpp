/*
 * Sets up the per-note tables for analysing a stream of samples and keeps that stream in a ring
 * buffer. The constructor derives window lengths, periods, fit lengths and rotators from the
 * sample rate, then calls Reset to bring the changing state to its starting point. Write appends
 * samples, and Reset clears the signal and everything remembered about it but leaves the tables
 * alone.
 */
#include "tracker_engine/evidence/BaseAnalysis.h"

#include "tracker_engine/live/NoteFrequency.h"

#include <cmath>

namespace agreement57
{
    namespace
    {
        std::complex<float> Phase (float angle) noexcept
        {
            float sine = 0.0f;
            float cosine = 0.0f;
            sincosf (angle, &sine, &cosine);
            return { cosine, sine };
        }
    }

    BaseAnalysis::BaseAnalysis (int32_t sampleRate, int32_t mode, float sharpness)
        : rate (sampleRate),
          fitHalfLength (static_cast<int32_t> (std::lround (0.0035 * sampleRate * 0.5))),
          runStartWindow (static_cast<int32_t> (0.036 * sampleRate)),
          runGap (static_cast<int32_t> (0.012 * sampleRate)),
          octaveSeenWindow (static_cast<int32_t> (0.045 * sampleRate)),
          checkLevel (mode != 0 ? 5 : 0),
          banks (sampleRate, mode),
          smoothingLength (static_cast<int32_t> (std::round (sampleRate * 0.011 * 0.25)))
    {
        // Every bank here is of the kind whose sharpness is fixed.
        (void) sharpness;
        const auto rateF = static_cast<float> (sampleRate);
        for (int32_t k = 0; k < kNotes; ++k)
            period[static_cast<size_t> (k)] = rateF / static_cast<float> (live::NoteFrequency (k));

        for (int32_t k = 0; k < kNotes; ++k)
        {
            const float p = period[static_cast<size_t> (k)];
            // Fits span whole periods: at least 7.5 ms by the ceiling, or the count nearest to 10
            // ms if that is larger. At 48000 Hz a period of 350 samples gives max(2, 1) = 2
            // periods, 700 samples.
            const auto byCeiling = static_cast<int32_t> (std::ceil (0.0075f * rateF / p));
            const auto byRounding = static_cast<int32_t> (lroundf (0.01f * rateF / p));
            fitLength[static_cast<size_t> (k)] = p * static_cast<float> (std::max (byCeiling, byRounding));
            // The lowest twelve notes have no octave below in the table, so their octave fit
            // length is not set here.
            if (k >= 12)
            {
                const float below = period[static_cast<size_t> (k - 12)];
                auto periods = static_cast<int32_t> (lroundf (0.024f * rateF / below));
                // Rounding may give 0 for a very long period; one period is the least.
                if (periods < 2)
                    periods = 1;
                octaveFitLength[static_cast<size_t> (k)] = static_cast<float> (periods) * below;
            }

            // Multiples 1 to 5 of 8π, so dividing by the period gives each harmonic's phase turn
            // over four samples.
            static constexpr float kAdvance[kRotatorHarmonics] { 25.132742f, 50.265484f, 75.398224f, 100.53097f,
                                                                 125.66371f };
            for (int32_t h = 0; h < kRotatorHarmonics; ++h)
                rotators[static_cast<size_t> (k)][static_cast<size_t> (h)] = Phase (kAdvance[h] / p);
        }

        const auto n = smoothingLength;
        for (int32_t i = 0; i < n; ++i)
        {
            float sine = 0.0f;
            float cosine = 0.0f;
            sincosf (6.2831855f * static_cast<float> (i) / static_cast<float> (n - 1), &sine, &cosine);
            // Raised-cosine weights that are zero at both ends; dividing by n - 1 makes them sum
            // to 1, so smoothing keeps the level. This needs n of at least 2.
            smoothingWindow[static_cast<size_t> (i)] = (1.0f - cosine) / static_cast<float> (n - 1);
        }
        Reset();
    }

    void BaseAnalysis::Write (const float* samples, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i)
        {
            // A null pointer writes silence, so time still moves on by count samples.
            ring[static_cast<size_t> (writeIndex)] = samples != nullptr ? samples[i] : 0.0f;
            writeIndex = (writeIndex + 1) & kRingMask;
        }
        sampleCount += count;
    }

    void BaseAnalysis::Reset() noexcept
    {
        writeIndex = 0;
        // The sample count restarts at zero, so runs, seen notes, cached answers and tracks from
        // the earlier stream are cleared along with it.
        evidenceRuns.fill ({});
        sampleCount = 0;
        ring.fill (0.0f);
        noteSeen.fill (0);
        cachedTime.fill (0);
        cachedAnswer.fill (false);
        cachedOctave.fill (false);
        tracks.fill ({});
        confirmations.fill ({});
        banks.bank9.Reset();
        // bank12 and bank16 may be absent, while bank9 is a direct member.
        if (banks.bank12 != nullptr)
            banks.bank12->Reset();
        if (banks.bank16 != nullptr)
            banks.bank16->Reset();
    }
}
