#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The samples of one response channel, shared by reference count.
class FloatBuffer : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FloatBuffer>;

    std::vector<float> samples;
};

// Plays one FloatBuffer once into channel 0, then silence.
class FloatBufferSource : public juce::AudioSource
{
public:
    explicit FloatBufferSource (const FloatBuffer::Ptr& buffer);

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

private:
    const FloatBuffer::Ptr* buffer;
    int64_t position = 0;
};

// A copy of one channel; none for a buffer without that channel or without samples.
FloatBuffer::Ptr FloatBufferFromChannel (const juce::AudioBuffer<float>& audio, int channel);

// The buffer resampled from sourceRate to targetRate through juce::ResamplingAudioSource, ceil(length × target /
// source) samples long; the same buffer when the rates are equal, none when given none.
FloatBuffer::Ptr ResampleFloatBuffer (const FloatBuffer::Ptr& buffer, double sourceRate, double targetRate);
