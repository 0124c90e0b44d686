#pragma once

#include "dsp/fft/FFT.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace chord
{
    // A harmonic's magnitude (on the scale where a steady sinusoid of amplitude A gives about A) and the pitch of the
    // fundamental it implies; {0, 0} is no estimate.
    struct HarmonicEstimate
    {
        float magnitude = 0.0f;
        float pitch = 0.0f;
    };

    // A phase-vocoder view of the input, taken once per hop through an 18 ms and a 30 ms window centred in a
    // 4096-point transform: how strong a harmonic of a given fundamental is and at what pitch it really sounds,
    // measured from its phase advance since the hop before. Allocates at construction only.
    class HarmonicAnalysis
    {
    public:
        static constexpr int32_t kShortWindow = 0;
        static constexpr int32_t kLongWindow = 1;
        static constexpr int32_t kSize = 4096;
        static constexpr int32_t kBins = kSize / 2;

        // Throws std::runtime_error "Could not allocate harmonic analysis." when the transform cannot be set up.
        explicit HarmonicAnalysis (int32_t rate);

        HarmonicAnalysis (const HarmonicAnalysis&) = delete;
        HarmonicAnalysis& operator= (const HarmonicAnalysis&) = delete;

        // Non-finite samples are taken as 0, the others clamped to ±16.
        static float CleanSample (float x) noexcept;

        void Reset() noexcept;
        void PushSample (float x) noexcept;
        // Once per hop with the hop's frame time; the long window only when withLong.
        void AnalyseHop (uint64_t time, bool withLong) noexcept;

        // Harmonic h of fundamental f0 (Hz) in window 0 (short) or 1 (long); {0, 0} unless the window was analysed on
        // this hop and the one before, the harmonic lies inside the usable bins and it reaches 3e-5 in both hops.
        HarmonicEstimate EstimateHarmonic (int32_t window, int32_t h, float f0) const noexcept;
        // The newest spectrum of a window at a frequency, phase referred to the window's centre; 0 outside the
        // usable bins.
        std::complex<float> SpectrumAt (int32_t window, float frequency) const noexcept;

        int32_t WindowLength (int32_t window) const noexcept;

    private:
        struct Window
        {
            std::vector<float> weights;
            // Two banks of kBins each, the packed transform of the latest hop and of the one before.
            std::vector<float> real;
            std::vector<float> imag;
            uint64_t lastTime = 0;
            bool contiguous = false;
        };

        bool Interpolate (const Window& window, int32_t bankIndex, float frequency,
                          std::complex<float>& value) const noexcept;

        int32_t rate;
        Window windows[2];
        std::unique_ptr<FFT> fft;
        std::vector<float> ring;
        std::vector<float> frame;
        int32_t writeIndex = 0;
        int32_t bank = 0;
    };
}
