#pragma once

#include "modules/effects/convolution/Convolver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <vector>

// Convolves a stereo block with a response of one or two channels. Never hosted: its owner configures it for two
// inputs and two outputs, prepares it off the audio thread and then only calls processBlock from the audio thread.
// A prepared processor is not changed again while it is published, so processBlock takes no lock.
//
// A stereo response convolves the mono sum (L + R) / 2 with each channel; a mono response convolves each input
// channel, skipping the right convolution (and copying the left result) while both inputs carry the same non-silent
// signal. Both channels are scaled by one gain: min(1, 1 / sqrt(energy)) over the channels, times 44100 / rate.
class ConvolverProcessor : public juce::AudioProcessor
{
public:
    static constexpr size_t kTailBlockSize = 8192;

    enum Mode : uint32_t { noResponse = 0, monoResponse = 1, stereoResponse = 2 };

    // The response is read only while preparing; the owner keeps it.
    ConvolverProcessor (const juce::AudioBuffer<float>* response, int32_t responseRate);
    ~ConvolverProcessor() override;

    const juce::String getName() const override { return "Convolver"; }
    void prepareToPlay (double sampleRate, int maximumBlockLength) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    Mode GetMode() const noexcept { return mode; }
    size_t HeadBlockSize() const noexcept { return headBlockSize; }
    size_t ConvolverCount() const noexcept { return convolvers.size(); }
    // Samples per channel of the response as convolved (resampled and padded, before trimming).
    size_t ResponseLength() const noexcept { return responseLength; }
    float OutputGain() const noexcept { return outputGain; }
    // Tail blocks played without their late part, over every channel.
    int64_t Misses() const noexcept;
    // Audio thread: while the host renders offline, tail blocks are computed in the block instead of by the workers.
    void SetOffline (bool offline) noexcept;

private:
    void ProcessChunk (const float* left, const float* right, float* outLeft, float* outRight, int count) noexcept;
    void UpdateIdenticalInputs (const float* left, const float* right, int count) noexcept;

    const juce::AudioBuffer<float>* response;
    int32_t responseRate;
    std::vector<std::unique_ptr<Convolver>> convolvers;
    std::vector<float> monoInput;
    std::vector<float> leftOutput;
    std::vector<float> rightOutput;
    size_t headBlockSize = 1;
    size_t responseLength = 0;
    int maximumBlock = 0;
    bool inputsIdentical = false;
    float outputGain = 1.0f;
    Mode mode = noResponse;
};
