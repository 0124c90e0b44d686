#pragma once

#include "dsp/fft/FFT.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trial
{
    // The power spectra of one window length over the last 32 hops. Bin k is 4·|X_k|², X being the DFT of the
    // newest N samples under a unit-sum Hann window, zero-padded to 2N points: a steady sinusoid of amplitude a
    // peaks at about a² whatever N is, so resolutions compare directly.
    class AuditionSpectrum
    {
    public:
        static constexpr int32_t kHopSlots = 32;

        explicit AuditionSpectrum (int32_t windowLength);

        // The power spectrum of the N samples at frame into hop slot slot.
        void Analyse (const float* frame, int32_t slot) noexcept;
        // Every hop slot back to silence.
        void Clear() noexcept;

        int32_t Length() const noexcept { return length; }
        const float* Window() const noexcept { return window.data(); }
        const float* Powers (int32_t slot) const noexcept { return power.data() + slot * length; }

        // The power at frequency in slot, interpolated between bins; positions below bin 1 or above bin N-2 (and
        // non-finite frequencies) read the end bins.
        float At (int32_t slot, float frequency, int32_t rate) const noexcept;

    private:
        int32_t length;
        std::vector<float> window;
        std::vector<float> transformInput;
        std::vector<float> real;
        std::vector<float> imag;
        std::vector<float> power;
        std::unique_ptr<FFT> fft;
    };

    // The legato audition's view of the input: every hop's mean energy and four spectra of the newest 512, 1024,
    // 2048 and 4096 samples, kept for the last 32 hops. Allocates at construction only.
    class AuditionAnalysis
    {
    public:
        static constexpr int32_t kResolutions = 4;
        static constexpr int32_t kHopSlots = AuditionSpectrum::kHopSlots;
        static constexpr int32_t kRingLength = 4096;

        // Throws std::invalid_argument "Expected 44.1 or 48 kHz" for any other rate and std::runtime_error "FFT
        // allocation failed" when a transform cannot be set up.
        explicit AuditionAnalysis (int32_t rate);

        void Reset() noexcept;

        // Takes one input sample (non-finite samples as 0); every 128th completes a hop.
        void PushSample (float x) noexcept;

        int32_t Rate() const noexcept { return rate; }
        int32_t HopsPer20ms() const noexcept { return hopsPer20ms; }
        int32_t HopSlot() const noexcept { return hopSlot; }
        // The slot of the hop j hops before the newest.
        int32_t SlotAgo (int32_t j) const noexcept;
        float HopEnergy (int32_t slot) const noexcept { return hopEnergy[static_cast<size_t> (slot)]; }
        // Mean of the energies of slot and the two hops before it.
        float ThreeHopEnergy (int32_t slot) const noexcept;
        const AuditionSpectrum& Spectrum (int32_t resolution) const noexcept
        {
            return spectra[static_cast<size_t> (resolution)];
        }
        // Resolution r's power at frequency, j hops ago.
        float PowerAt (int32_t resolution, float frequency, int32_t hopsAgo) const noexcept
        {
            return Spectrum (resolution).At (SlotAgo (hopsAgo), frequency, rate);
        }

    private:
        int32_t rate;
        int32_t hopsPer20ms;
        std::vector<AuditionSpectrum> spectra;
        std::vector<float> ring;
        float hopEnergy[kHopSlots] {};
        float energySum = 0.0f;
        int32_t writePosition = 0;
        int32_t samplesInHop = 0;
        int32_t hopSlot = 0;
    };
}
