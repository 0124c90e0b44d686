/*
 * Builds a complex Hann kernel once, laid out by position within the span rather than by sample,
 * so that a pitch change moves only the lags at which the residual is read. The lags are all zero
 * until the first SetPitch, so that call has to come before Demodulate.
 */
#include "tracker_engine/stages/chord/PitchSyncDemodulator.h"

#include "tracker_engine/live/NoteFrequency.h"

#include <cmath>
#include <numbers>

namespace chord
{
    PitchSyncDemodulator::PitchSyncDemodulator (int32_t taps, int32_t harmonics)
        : taps (taps), kernel (static_cast<size_t> (taps * harmonics)), lags (static_cast<size_t> (taps), 0)
    {
        for (int32_t m = 1; m <= harmonics; ++m)
            for (int32_t i = 0; i < taps; ++i)
            {
                const double u = (i + 0.5) / taps;
                // With two or more taps the weights of one harmonic sum to 1, so the result does
                // not grow with the tap count.
                const double w = (1.0 - std::cos (2.0 * std::numbers::pi * u)) / taps;
                kernel[static_cast<size_t> ((m - 1) * taps + i)]
                    = std::polar (static_cast<float> (w), static_cast<float> (-2.0 * std::numbers::pi * 1.8 * m * u));
            }
    }

    void PitchSyncDemodulator::SetPitch (float pitch, int32_t rate) noexcept
    {
        const float span = 1.8f * static_cast<float> (rate) / static_cast<float> (live::NoteFrequency (pitch));
        // Tap 0 is the oldest, to match the kernel's phase: with 64 taps and a span of 720 samples
        // its lag is 0.9921875 * 720, rounded to 714.
        for (int32_t i = 0; i < taps; ++i)
            lags[static_cast<size_t> (i)] = static_cast<int32_t> (
                std::lroundf ((1.0f - (static_cast<float> (i) + 0.5f) / static_cast<float> (taps)) * span));
    }

    std::complex<float> PitchSyncDemodulator::Demodulate (const ResidualComb& comb, int32_t m) const noexcept
    {
        const std::complex<float>* k = kernel.data() + (m - 1) * taps;
        std::complex<float> sum;
        for (int32_t i = 0; i < taps; ++i)
            sum += comb.ResidualAgo (lags[static_cast<size_t> (i)]) * k[i];
        return sum;
    }
}
