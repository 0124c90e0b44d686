#pragma once

#include "shell/AlsaPcm.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// The standalone's audio interface through ALSA: a capture and a playback stream moved a block at a time by a thread
// of its own at real-time priority where the system allows it (above the rack's workers, which the block wakes, so
// that waking one never takes the block's processor), that waits for either stream only a few milliseconds at a
// look. A block the streams take late costs that block: the streams run on. Blocks that come bunched are spread to
// half a block's time each, so a worker with one block's time for each keeps up.
class AlsaAudioDevice final : public juce::AudioIODevice
{
public:
    // The ALSA names of the capture and the playback device; either may be empty.
    AlsaAudioDevice (const juce::String& deviceName, const juce::String& typeName, const juce::String& inputDeviceId,
                     const juce::String& outputDeviceId);
    ~AlsaAudioDevice() override;

    const juce::String inputId, outputId;

    juce::StringArray getOutputChannelNames() override { return outputChannelNames; }
    juce::StringArray getInputChannelNames() override { return inputChannelNames; }
    juce::Array<double> getAvailableSampleRates() override { return rates; }
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override;

    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return currentRate; }
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return output != nullptr ? output->GetLatency() : 0; }
    int getInputLatencyInSamples() override { return input != nullptr ? input->GetLatency() : 0; }
    int getXRunCount() const noexcept override;

    // Whether the block thread runs at real-time priority.
    bool IsRealtime() const { return realtime; }

private:
    class BlockThread final : public juce::Thread
    {
    public:
        explicit BlockThread (AlsaAudioDevice& owner) : juce::Thread ("Tavrel audio"), device (owner) {}
        void run() override { device.RunBlocks (*this); }

    private:
        AlsaAudioDevice& device;
    };

    void RunBlocks (BlockThread& thread);
    juce::String ThreadError() const;

    juce::StringArray inputChannelNames, outputChannelNames;
    juce::Array<double> rates;
    int minInputChannels = 0, maxInputChannels = 0, minOutputChannels = 0, maxOutputChannels = 0;

    std::unique_ptr<AlsaPcm> input, output;
    juce::AudioBuffer<float> inputBuffer, outputBuffer;
    juce::Array<const float*> inputPointers;
    juce::Array<float*> outputPointers;
    juce::BigInteger activeInputs, activeOutputs;
    double currentRate = 0.0;
    int bufferSize = 0;
    juce::String error;
    bool opened = false;
    bool realtime = false;

    // Taken by every block and by the message thread's start, stop and questions.
    juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
    // Why the block thread ended early, when it did.
    juce::String threadError;
    juce::WaitableEvent firstBlock;
    BlockThread thread { *this };
};
