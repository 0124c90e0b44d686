#include "modules/framework/AudioBlock.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{
    // Counts come from records that other code fills; they never index past the planes.
    int32_t Bounded (int64_t count, int32_t limit) { return static_cast<int32_t> (std::clamp<int64_t> (count, 0, limit)); }

    int32_t PairSamples (const StereoBuffer& pair) { return Bounded (pair.count, AudioBlock::maxSamples); }

    void SumOfChannels (const MultiChannelBuffer& buffer, float* destination, int32_t n)
    {
        std::fill (destination, destination + n, 0.0f);
        for (const auto& pair : buffer.pairs)
            for (int32_t i = 0; i < n; ++i)
                destination[i] += pair.left[i] + pair.right[i];
    }
}

void MultiChannelBuffer::Reset()
{
    for (auto& pair : pairs)
    {
        std::fill (std::begin (pair.left), std::end (pair.left), 0.0f);
        std::fill (std::begin (pair.right), std::end (pair.right), 0.0f);
    }
    std::fill (std::begin (stringPitch), std::end (stringPitch), 0.0f);
    gain = 1.0f;
    shift = 0.0f;
    std::fill (std::begin (stringGain), std::end (stringGain), 1.0f);
    std::fill (std::begin (stringShift), std::end (stringShift), 0.0f);
    pending = false;
}

int32_t AudioBlock::ChannelCount (int32_t layoutCode)
{
    static constexpr int32_t channels[] = { 0, 1, 2, 8, 6 };
    return layoutCode >= 0 && layoutCode < 5 ? channels[layoutCode] : 0;
}

int32_t AudioBlock::Samples() const { return Bounded (count, maxSamples); }

void AudioBlock::Release()
{
    layout = none;
    monoPlane.reset();
    stereoPlane.reset();
    eightChannelPlane.reset();
    if (stringPlane == ownedStringPlane.get())
        stringPlane = nullptr;
    ownedStringPlane.reset();
}

MonoBuffer& AudioBlock::MonoPlane()
{
    if (monoPlane == nullptr)
    {
        monoPlane = std::make_unique<MonoBuffer>();
        monoPlane->count = Samples();
    }
    return *monoPlane;
}

StereoBuffer& AudioBlock::StereoPlane()
{
    if (stereoPlane == nullptr)
    {
        stereoPlane = std::make_unique<StereoBuffer>();
        stereoPlane->count = Samples();
    }
    return *stereoPlane;
}

MultiChannelBuffer* AudioBlock::EightChannelPlane()
{
    if (eightChannelPlane == nullptr)
    {
        eightChannelPlane = std::make_unique<MultiChannelBuffer>();
        for (auto& pair : eightChannelPlane->pairs)
            pair.count = Samples();
        eightChannelPlane->count = Samples();
    }
    return eightChannelPlane.get();
}

void AudioBlock::SetChannelCount (int32_t n)
{
    const int32_t current = layout == sixStrings ? 1 : ChannelCount (layout);
    if ((layout != sixStrings && current == n) || (layout == eightChannels && n > 2))
        return;

    if (n <= 0)
    {
        layout = none;
    }
    else if (n == 1)
    {
        auto& plane = MonoPlane();
        std::fill (std::begin (plane.samples), std::end (plane.samples), 0.0f);
        layout = mono;
    }
    else if (n == 2)
    {
        auto& plane = StereoPlane();
        std::fill (std::begin (plane.left), std::end (plane.left), 0.0f);
        std::fill (std::begin (plane.right), std::end (plane.right), 0.0f);
        layout = stereo;
    }
    else
    {
        auto* plane = EightChannelPlane();
        *plane = MultiChannelBuffer {};
        for (auto& pair : plane->pairs)
            pair.count = Samples();
        plane->count = Samples();
        layout = eightChannels;
    }
}

MonoBuffer* AudioBlock::GetMono()
{
    auto& plane = MonoPlane();
    switch (layout)
    {
        case sixStrings:
            MixToMono (*this, plane.samples);
            break;

        case eightChannels:
            if (eightChannelPlane != nullptr)
            {
                std::fill (plane.samples, plane.samples + Bounded (eightChannelPlane->count, maxSamples), 0.0f);
                for (const auto& pair : eightChannelPlane->pairs)
                    for (int32_t i = 0; i < PairSamples (pair); ++i)
                        plane.samples[i] += pair.left[i] + pair.right[i];
            }
            break;

        case stereo:
            if (stereoPlane != nullptr)
                for (int32_t i = 0; i < PairSamples (*stereoPlane); ++i)
                    plane.samples[i] = stereoPlane->left[i] + stereoPlane->right[i];
            break;

        default:
            break;
    }
    layout = mono;
    return &plane;
}

StereoBuffer* AudioBlock::GetStereo()
{
    auto& plane = StereoPlane();
    const int32_t n = Samples();
    switch (layout)
    {
        case sixStrings:
            MixToMono (*this, plane.left);
            std::copy (plane.left, plane.left + PairSamples (plane), plane.right);
            break;

        case eightChannels:
            if (eightChannelPlane != nullptr)
            {
                std::fill (std::begin (plane.left), std::end (plane.left), 0.0f);
                std::fill (std::begin (plane.right), std::end (plane.right), 0.0f);
                SumOfChannels (*eightChannelPlane, plane.left, n);
                std::copy (plane.left, plane.left + n, plane.right);
            }
            break;

        case mono:
            if (monoPlane != nullptr)
            {
                std::copy (monoPlane->samples, monoPlane->samples + n, plane.left);
                std::copy (monoPlane->samples, monoPlane->samples + n, plane.right);
            }
            break;

        default:
            break;
    }
    layout = stereo;
    return &plane;
}

void AudioBlock::MixPlanesToStereo (const MultiChannelBuffer& source)
{
    auto& plane = StereoPlane();
    layout = stereo;
    std::fill (std::begin (plane.left), std::end (plane.left), 0.0f);
    std::fill (std::begin (plane.right), std::end (plane.right), 0.0f);
    for (const auto& pair : source.pairs)
    {
        if (pair.count != plane.count)
            continue;
        for (int32_t i = 0; i < PairSamples (pair); ++i)
        {
            plane.left[i] += pair.left[i];
            plane.right[i] += pair.right[i];
        }
    }
}

void MixToMono (const AudioBlock& block, float* destination)
{
    const int32_t n = Bounded (block.count, AudioBlock::maxSamples);
    std::fill (destination, destination + n, 0.0f);

    switch (block.layout)
    {
        case AudioBlock::mono:
            if (block.monoPlane != nullptr)
                std::copy (block.monoPlane->samples, block.monoPlane->samples + n, destination);
            break;

        case AudioBlock::stereo:
            if (block.stereoPlane != nullptr)
                for (int32_t i = 0; i < n; ++i)
                    destination[i] = block.stereoPlane->left[i] + block.stereoPlane->right[i];
            break;

        case AudioBlock::eightChannels:
            if (block.eightChannelPlane != nullptr)
                SumOfChannels (*block.eightChannelPlane, destination, n);
            break;

        case AudioBlock::sixStrings:
            if (const auto* strings = block.stringPlane)
            {
                const int32_t m = std::min (n, Bounded (strings->count, StringBuffer::maxSamples));
                std::copy (strings->mix, strings->mix + m, destination);
                for (const auto& string : strings->strings)
                {
                    if (string.id == 0)
                        continue;
                    const int32_t samples = std::min (m, Bounded (string.count, StringBuffer::maxSamples));
                    for (int32_t i = 0; i < samples; ++i)
                        destination[i] += string.entries[i].sample;
                }
            }
            break;

        default:
            break;
    }
}

void ScaleMultiChannelBuffer (MultiChannelBuffer& buffer, float gain)
{
    for (auto& pair : buffer.pairs)
        for (int32_t i = 0; i < PairSamples (pair); ++i)
        {
            pair.left[i] *= gain;
            pair.right[i] *= gain;
        }
}

namespace
{
    // The gain grows by exp(ln(10000) / n) a sample from 0.0001, reaching 1 at the end.
    void FadeInSamples (float* samples, int32_t n)
    {
        if (n <= 0)
            return;
        const double ratio = std::exp (std::log (10000.0) / n);
        double gain = 0.0001;
        for (int32_t i = 0; i < n; ++i)
        {
            samples[i] = static_cast<float> (samples[i] * gain);
            gain *= ratio;
        }
    }
}

void FadeInMultiChannelBuffer (MultiChannelBuffer& buffer)
{
    for (auto& pair : buffer.pairs)
    {
        FadeInSamples (pair.left, PairSamples (pair));
        FadeInSamples (pair.right, PairSamples (pair));
    }
}

void FadeInMonoBuffer (MonoBuffer& buffer)
{
    FadeInSamples (buffer.samples, Bounded (buffer.count, AudioBlock::maxSamples));
}

void FadeInStereoBuffer (StereoBuffer& buffer)
{
    const int32_t n = Bounded (buffer.count, AudioBlock::maxSamples);
    FadeInSamples (buffer.left, n);
    FadeInSamples (buffer.right, n);
}

void FadeOutMultiChannelBuffer (MultiChannelBuffer& buffer)
{
    for (auto& pair : buffer.pairs)
    {
        double gain = 1.0;
        for (int32_t i = 0; i < PairSamples (pair); ++i)
        {
            gain *= 0.96;
            pair.left[i] = static_cast<float> (pair.left[i] * gain);
            pair.right[i] = static_cast<float> (pair.right[i] * gain);
        }
    }
}

namespace
{
    int32_t ZeroNonFinite (float& value)
    {
        if (std::isfinite (value))
            return 0;
        value = 0.0f;
        return 1;
    }

    // Runs before and after every module's block: an exponent test over the bits, which vectorises, finds the rare
    // block that needs the replacing loop.
    template <size_t n>
    int32_t ZeroNonFinite (float (&values)[n])
    {
        constexpr uint32_t exponent = 0x7f800000u;
        uint32_t found = 0;
        for (const float value : values)
            found |= (std::bit_cast<uint32_t> (value) & exponent) == exponent ? 1u : 0u;
        if (found == 0)
            return 0;
        int32_t replaced = 0;
        for (float& value : values)
            replaced += ZeroNonFinite (value);
        return replaced;
    }
}

int32_t ZeroNonFiniteSamples (AudioBlock& block)
{
    int32_t replaced = 0;
    switch (block.layout)
    {
        case AudioBlock::mono:
            if (block.monoPlane != nullptr)
                replaced += ZeroNonFinite (block.monoPlane->samples);
            break;
        case AudioBlock::stereo:
            if (block.stereoPlane != nullptr)
                replaced += ZeroNonFinite (block.stereoPlane->left) + ZeroNonFinite (block.stereoPlane->right);
            break;
        case AudioBlock::eightChannels:
            if (block.eightChannelPlane != nullptr)
                for (auto& pair : block.eightChannelPlane->pairs)
                    replaced += ZeroNonFinite (pair.left) + ZeroNonFinite (pair.right);
            break;
        case AudioBlock::sixStrings:
            if (auto* strings = block.stringPlane; strings != nullptr)
            {
                for (auto& record : strings->strings)
                    for (auto& entry : record.entries)
                        replaced += ZeroNonFinite (entry.sample) + ZeroNonFinite (entry.phase)
                                    + ZeroNonFinite (entry.amplitude) + ZeroNonFinite (entry.frequency);
                replaced += ZeroNonFinite (strings->mix);
            }
            break;
        default:
            break;
    }
    return replaced;
}

void AudioBlock::Silence()
{
    switch (layout)
    {
        case mono:
            if (monoPlane != nullptr)
                std::fill (std::begin (monoPlane->samples), std::end (monoPlane->samples), 0.0f);
            break;
        case stereo:
            if (stereoPlane != nullptr)
            {
                std::fill (std::begin (stereoPlane->left), std::end (stereoPlane->left), 0.0f);
                std::fill (std::begin (stereoPlane->right), std::end (stereoPlane->right), 0.0f);
            }
            break;
        case eightChannels:
            if (eightChannelPlane != nullptr)
                eightChannelPlane->Reset();
            break;
        case sixStrings:
            if (stringPlane != nullptr)
            {
                *stringPlane = StringBuffer {};
                stringPlane->count = count;
            }
            break;
        default:
            break;
    }
}
