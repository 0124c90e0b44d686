/*
 * Takes three windowed spectra of the decimated signal, each ending at the newest sample, and
 * reads them at fractional bins. Short windows serve higher notes and long ones lower notes.
 * Transform must run before Probe, which reads the buffers the transform leaves behind.
 */
#include "tracker_engine/stages/jointpick/LowNoteSpectra.h"

#include "tracker_engine/live/NoteFrequency.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace jointpick
{
    LowNoteSpectra::LowNoteSpectra (int32_t sampleRate)
        : rate (sampleRate), transforms { ComplexFFT (kSize), ComplexFFT (kSize), ComplexFFT (kSize) }
    {
        if (rate != 44100 && rate != 48000)
            throw std::invalid_argument ("unsupported measurement rate");
        constexpr double durations[kWindows] { 0.013, 0.02, 0.03 };
        for (int32_t l = 0; l < kWindows; ++l)
        {
            // Half the length is rounded and then doubled, so the length is even and splits
            // cleanly about its centre. At 48000 Hz the lengths are 156, 240 and 360 samples of
            // the quarter-rate signal.
            const int32_t length = 2 * static_cast<int32_t> (std::lround (durations[l] * rate * 0.125));
            lengths[static_cast<size_t> (l)] = length;
            // The raised cosine sums to 2 after scaling, so a steady sine well away from 0 Hz
            // reads close to its amplitude at its own frequency.
            for (int32_t i = 0; i < length; ++i)
                windows[static_cast<size_t> (l)][static_cast<size_t> (i)]
                    = static_cast<float> ((1.0 - std::cos (2.0 * M_PI * (i + 0.5) / length)) * 2.0 / length);
        }
    }

    // Picks the window by the time three periods take: below 120 Hz the longest, up to about 182
    // Hz the middle one, above that the shortest.
    int32_t LowNoteSpectra::WindowIndex (int32_t note) noexcept
    {
        const double periods = 3.0 / live::NoteFrequency (note);
        return periods > 0.025 ? 2 : periods > 0.0165 ? 1 : 0;
    }

    ProbeBin LowNoteSpectra::Position (double hz) const noexcept
    {
        // The factor 4 is there because the spectra run at a quarter of the input rate.
        const double x = hz * kSize * 4.0 / rate;
        const auto bin = static_cast<int32_t> (x);
        return { bin, static_cast<float> (x - bin) };
    }

    void LowNoteSpectra::Transform (const agreement57::QuarterRateDecimator& decimated) noexcept
    {
        for (int32_t l = 0; l < kWindows; ++l)
        {
            ComplexFFT& fft = transforms[static_cast<size_t> (l)];
            float* real = fft.Real();
            float* imag = fft.Imag();
            // The transform's results overwrite its input, so the old spectrum must be cleared
            // from the part the window does not fill.
            std::fill (real, real + kSize, 0.0f);
            std::fill (imag, imag + kSize, 0.0f);
            const int32_t length = lengths[static_cast<size_t> (l)];
            const int32_t half = length / 2;
            const float* x = decimated.Newest (length);
            const float* w = windows[static_cast<size_t> (l)].data();
            // The window's centre falls on index 0, so the probes' phases refer to the window's middle.
            for (int32_t i = 0; i < half; ++i)
                real[kSize - half + i] = x[i] * w[i];
            for (int32_t i = half; i < length; ++i)
                real[i - half] = x[i] * w[i];
            fft.Forward();
        }
    }

    std::complex<float> LowNoteSpectra::Probe (int32_t window, ProbeBin at) noexcept
    {
        ComplexFFT& fft = transforms[static_cast<size_t> (window)];
        const auto b = static_cast<size_t> (at.bin);
        const std::complex<float> lower (fft.Real()[b], fft.Imag()[b]);
        const std::complex<float> upper (fft.Real()[b + 1], fft.Imag()[b + 1]);
        // Real and imaginary parts are interpolated linearly, which suits the centred window
        // because it adds no phase ramp from bin to bin. Bin + 1 must also lie inside the buffer.
        return lower + at.frac * (upper - lower);
    }
}
