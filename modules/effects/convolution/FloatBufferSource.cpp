/*
 * Copies one channel out of an audio buffer and converts it to another sample rate. The resampler
 * pulls its input through FloatBufferSource, which reads the samples in order and supplies silence
 * after the end.
 */
#include "modules/effects/convolution/FloatBufferSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

// Keeps the address of the caller's pointer and takes no reference of its own, so that pointer
// must outlive the source.
FloatBufferSource::FloatBufferSource (const FloatBuffer::Ptr& source) : buffer (&source) {}

void FloatBufferSource::prepareToPlay (int, double) { position = 0; }

void FloatBufferSource::releaseResources() { position = 0; }

void FloatBufferSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.buffer->getNumChannels() == 0 || info.numSamples <= 0)
        return;
    const auto& samples = (*buffer)->samples;
    // With 100 samples left and 512 requested, 100 are copied, the other 412 are cleared and
    // position advances by 100. From then on each request yields only zeros.
    const int64_t available = std::max<int64_t> (0, static_cast<int64_t> (samples.size()) - position);
    const int count = static_cast<int> (std::min<int64_t> (info.numSamples, available));
    if (count > 0)
        info.buffer->copyFrom (0, info.startSample, samples.data() + position, count);
    for (int channel = 0; channel < info.buffer->getNumChannels(); ++channel)
    {
        if (channel > 0 && count > 0)
            info.buffer->clear (channel, info.startSample, count);
        if (info.numSamples > count)
            info.buffer->clear (channel, info.startSample + count, info.numSamples - count);
    }
    position += count;
}

FloatBuffer::Ptr FloatBufferFromChannel (const juce::AudioBuffer<float>& audio, int channel)
{
    if (channel < 0 || audio.getNumChannels() <= channel || audio.getNumSamples() == 0)
        return nullptr;
    FloatBuffer::Ptr copy = new FloatBuffer();
    const float* samples = audio.getReadPointer (channel);
    copy->samples.assign (samples, samples + audio.getNumSamples());
    return copy;
}

// At equal rates the result is the input buffer itself, not a copy, so a later change to one shows
// in the other.
FloatBuffer::Ptr ResampleFloatBuffer (const FloatBuffer::Ptr& buffer, double sourceRate, double targetRate)
{
    if (buffer == nullptr)
        return nullptr;
    if (std::abs (targetRate - sourceRate) < 1e-7)
        return buffer;

    constexpr int chunk = 8192;
    // The ratio counts source samples per output sample: 44100 to 48000 gives 0.91875, so 1000
    // samples become ceil(1088.4) = 1089.
    const double ratio = sourceRate / targetRate;
    FloatBufferSource source (buffer);
    // The false keeps the resampler from deleting the source, which lives on the stack.
    juce::ResamplingAudioSource resampler (&source, false, 1);
    resampler.setResamplingRatio (std::max (0.0, ratio));
    resampler.prepareToPlay (chunk, targetRate);

    const auto length = static_cast<size_t> (std::ceil (static_cast<double> (buffer->samples.size()) / ratio));
    FloatBuffer::Ptr output = new FloatBuffer();
    output->samples.assign (length, 0.0f);
    juce::AudioBuffer<float> work (1, chunk);
    size_t written = 0;
    while (written < length)
    {
        // The last piece is cut to what is still missing, so the copy ends exactly at length.
        const int count = static_cast<int> (std::min<size_t> (chunk, length - written));
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&work, 0, count));
        std::copy (work.getReadPointer (0), work.getReadPointer (0) + count, output->samples.begin() + static_cast<std::ptrdiff_t> (written));
        written += static_cast<size_t> (count);
    }
    resampler.releaseResources();
    return output;
}
