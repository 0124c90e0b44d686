/*
 * Sizes an STFT from the sample rate and tells the caller when enough samples have arrived for the
 * next spectrum. Create finds the rate's family, derives the window from it and builds the
 * processor; after that PushSamples counts and Analyse restarts the count.
 */
#include "trackers/recognition/analysis/GuitarSpectrumProcessor.h"

#include <cmath>

namespace
{
    constexpr int32_t kBaseHop = 256;
    constexpr int32_t kBaseFFTSize = 8192;
    constexpr uint32_t kWelchWindow = 8;
    constexpr double k48kOver44k = 1.08843537414966;

    struct RateRange
    {
        int32_t lowest;
        int32_t baseRate;
    };

    constexpr RateRange kRanges[] = { { 43900, 44100 }, { 88000, 44100 }, { 176200, 44100 },
                                      { 47800, 48000 }, { 95800, 48000 }, { 191800, 48000 } };
    constexpr uint32_t kRangeWidth = 401;
}

std::optional<GuitarSpectrumProcessor::RateFamily> GuitarSpectrumProcessor::FamilyOf (int32_t sampleRate) noexcept
{
    for (const auto& range : kRanges)
    {
        // One unsigned comparison tests both ends, since a rate below lowest wraps to a huge
        // number. For lowest 43900, 44300 gives 400 and passes, while 43899 and 44301 fail.
        if (static_cast<uint32_t> (sampleRate) - static_cast<uint32_t> (range.lowest) < kRangeWidth)
        {
            // Rounding to the nearest absorbs the tolerance: 88000 / 44100 is 1.995 and gives 2.
            const auto factor = static_cast<int32_t> (std::floor (static_cast<double> (sampleRate) / range.baseRate + 0.5));
            return RateFamily { range.baseRate, factor };
        }
    }
    return std::nullopt;
}

int32_t GuitarSpectrumProcessor::WindowLength (const RateFamily& family, Window window) noexcept
{
    const int32_t base = window == Window::Monophonic ? 1152 : 2048;
    if (family.baseRate == 44100)
        return base * family.factor;
    // The fraction is dropped only after the factor is applied: 1152 gives 1253 at factor 1 but
    // 2507, not 2506, at factor 2.
    return static_cast<int32_t> (family.factor * k48kOver44k * base);
}

std::shared_ptr<GuitarSpectrumProcessor> GuitarSpectrumProcessor::Create (int32_t sampleRate, Window window)
{
    const auto family = FamilyOf (sampleRate);
    if (! family)
        return nullptr;
    return std::make_shared<GuitarSpectrumProcessor> (family->factor, WindowLength (*family, window));
}

// The FFT size is worked out separately for the STFT because stft is declared before fftSize and
// so is initialised first.
GuitarSpectrumProcessor::GuitarSpectrumProcessor (int32_t factor, int32_t windowLength)
    : stft (std::make_unique<STFT> (static_cast<uint32_t> (windowLength), static_cast<uint32_t> (kBaseFFTSize * factor),
                                    kWelchWindow)),
      hopSize (kBaseHop * factor),
      fftSize (kBaseFFTSize * factor)
{
}

void GuitarSpectrumProcessor::Clear() noexcept
{
    stft->ClearHistory();
    samplesSinceAnalysis = 0;
    sampleCount = 0;
}

bool GuitarSpectrumProcessor::PushSamples (const float* samples, int32_t count, float gain) noexcept
{
    stft->PushSamples (samples, static_cast<uint32_t> (count), gain);
    samplesSinceAnalysis += count;
    // Stays true on further pushes until Analyse resets the count.
    return samplesSinceAnalysis >= hopSize;
}

void GuitarSpectrumProcessor::Analyse (float* spectrum) noexcept
{
    stft->Analyse (spectrum, kSpectrumBins);
    // Samples beyond the hop are not carried over: after 300 samples at hop 256, the next hop
    // still needs 256 more.
    samplesSinceAnalysis = 0;
}
