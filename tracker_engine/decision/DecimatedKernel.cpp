/*
 * Computes windowed complex exponentials for input decimated by four and applies them straight to
 * a ring, smoothing and decimating as it reads, so no decimated copy is kept.
 */
#include "tracker_engine/decision/DecimatedKernel.h"

#include <cmath>

namespace decision73
{
    float NoteHz (int note) noexcept
    {
        return 440.0f * std::exp2 (static_cast<float> (note - 69) / 12.0f);
    }

    float HalfSampleHann (int j, int taps) noexcept
    {
        // Half-integer points make the window symmetric without a zero tap: four taps give about
        // 0.073, 0.427, 0.427 and 0.073.
        const auto length = static_cast<float> (taps);
        return (1.0f - std::cos (kTwoPi * (static_cast<float> (j) + 0.5f) / length)) / length;
    }

    void FillDecimatedKernel (DecimatedKernel& kernel, int taps, float frequencyHz, int sampleRate)
    {
        kernel.resize (static_cast<size_t> (taps));
        const auto rate = static_cast<float> (sampleRate);
        for (int j = 0; j < taps; ++j)
        {
            const float phase = kTwoPi * frequencyHz * static_cast<float> (4 * j + 1) / rate;
            const float weight = HalfSampleHann (j, taps);
            kernel[static_cast<size_t> (j)] = { weight * std::cos (phase), weight * std::sin (phase) };
        }
    }

    std::complex<float> ApplyDecimatedKernel (const std::complex<float>* kernel, size_t taps, const float* ring,
                                              uint64_t mask, uint64_t end) noexcept
    {
        float real = 0.0f;
        float imaginary = 0.0f;
        for (size_t j = 0; j < taps; ++j)
        {
            // With end = 100, tap 2 reads samples 91, 90 and 89, centred on 90. The whole kernel
            // reaches back 4·taps - 1 samples, which the ring must still hold.
            const uint64_t newest = end - 4 * j - 1;
            const float sample
                = 0.25f * (ring[newest & mask] + 2.0f * ring[(newest - 1) & mask] + ring[(newest - 2) & mask]);
            real += sample * kernel[j].real();
            imaginary += sample * kernel[j].imag();
        }
        return { real, imaginary };
    }
}
