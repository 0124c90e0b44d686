#pragma once

#include "dsp/fft/ComplexFFT.h"
#include "tracker_engine/evidence/QuarterRateDecimator.h"

#include <array>
#include <complex>
#include <cstdint>

namespace jointpick
{
    // Where a probe frequency falls in the 512-point transform of the quarter-rate signal.
    struct ProbeBin
    {
        int32_t bin = 0;
        float frac = 0.0f;
    };

    // The three zero-phase windowed 512-point spectra (13, 20 and 30 ms raised-cosine windows) of the newest
    // quarter-rate samples that the low-note analysers read their probes from. Low notes (MIDI 40..66) each use the
    // window that holds about three of their periods.
    class LowNoteSpectra
    {
    public:
        static constexpr int32_t kWindows = 3;
        static constexpr int32_t kSize = 512;
        static constexpr int32_t kLowestNote = 40;
        static constexpr int32_t kHighestNote = 66;
        static constexpr int32_t kNotes = kHighestNote - kLowestNote + 1;

        // Throws std::bad_alloc when a transform cannot be set up, then std::invalid_argument("unsupported
        // measurement rate") for a rate other than 44100 or 48000 (the transforms are released first).
        explicit LowNoteSpectra (int32_t rate);

        static int32_t WindowIndex (int32_t note) noexcept;
        ProbeBin Position (double hz) const noexcept;

        int32_t Length (int32_t window) const noexcept { return lengths[static_cast<size_t> (window)]; }
        const float* Window (int32_t window) const noexcept { return windows[static_cast<size_t> (window)].data(); }

        // Transforms the newest samples of the ring through all three windows.
        void Transform (const agreement57::QuarterRateDecimator& decimated) noexcept;
        // The spectrum of a window interpolated linearly between two bins.
        std::complex<float> Probe (int32_t window, ProbeBin at) noexcept;

    private:
        int32_t rate;
        std::array<ComplexFFT, kWindows> transforms;
        std::array<int32_t, kWindows> lengths {};
        std::array<std::array<float, kSize>, kWindows> windows {};
    };
}
