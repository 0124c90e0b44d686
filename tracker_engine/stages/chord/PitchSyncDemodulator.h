#pragma once

#include "tracker_engine/stages/chord/ResidualComb.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace chord
{
    // Measures the fundamental (and optionally the second harmonic) of one note over the newest 1.8 of its periods
    // of a comb's residual, with a Hann-weighted kernel whose taps are spread over those periods whatever the pitch.
    // A steady note gives the same values hop after hop apart from its phase rotation. Allocates at construction only.
    class PitchSyncDemodulator
    {
    public:
        // taps > 0; harmonics 1 or 2.
        PitchSyncDemodulator (int32_t taps, int32_t harmonics);

        // Spreads the taps over 1.8 periods of the note at pitch (fractional MIDI) at rate.
        void SetPitch (float pitch, int32_t rate) noexcept;

        // The value of harmonic m (1 or up to the harmonics given) over the comb's residual now.
        std::complex<float> Demodulate (const ResidualComb& comb, int32_t m) const noexcept;

    private:
        int32_t taps;
        std::vector<std::complex<float>> kernel;
        std::vector<int32_t> lags;
    };
}
