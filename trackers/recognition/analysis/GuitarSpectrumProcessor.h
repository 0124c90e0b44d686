#pragma once

#include "trackers/recognition/spectral/STFT.h"

#include <cstdint>
#include <memory>
#include <optional>

// The spectrum front end of the guitar recognition processors: one STFT and the hop bookkeeping. Hop, window and
// FFT size grow with the rate's factor over its base rate (44100 or 48000 Hz), so a hop always lasts 256 base-rate
// samples and the first 1024 bins always span the same band (bin width base rate / 8192).
class GuitarSpectrumProcessor
{
public:
    static constexpr int32_t kSpectrumBins = 1024;

    // Which processor the window length is for.
    enum class Window
    {
        Monophonic,
        Polyphonic
    };

    struct RateFamily
    {
        int32_t baseRate;
        int32_t factor;
    };

    // The family of a sample rate within 200 Hz of 44100, 88200, 176400, 48000, 96000 or 192000; none otherwise.
    static std::optional<RateFamily> FamilyOf (int32_t sampleRate) noexcept;

    // 1152 (monophonic) or 2048 (polyphonic) samples at 44.1 kHz, scaled by the factor and by 48000/44100 in the
    // 48 kHz family.
    static int32_t WindowLength (const RateFamily& family, Window window) noexcept;

    // The front end for a sample rate, or null for an unsupported rate. Allocates and plans: not on the audio thread.
    static std::shared_ptr<GuitarSpectrumProcessor> Create (int32_t sampleRate, Window window);

    // A front end with hop 256·factor, FFT size 8192·factor and a Welch window of windowLength samples.
    GuitarSpectrumProcessor (int32_t factor, int32_t windowLength);

    // An empty history and no samples counted, as constructed.
    void Clear() noexcept;

    // Pushes count samples times gain; answers whether an analysis is due.
    bool PushSamples (const float* samples, int32_t count, float gain) noexcept;

    // Writes the first 1024 magnitude bins of the current segment and starts the next hop.
    void Analyse (float* spectrum) noexcept;

    std::unique_ptr<STFT> stft;
    int32_t samplesSinceAnalysis = 0;
    int32_t hopSize;
    int32_t fftSize;
    // Samples pushed since the last analysis, counted by the polyphonic processor.
    int32_t sampleCount = 0;
};
