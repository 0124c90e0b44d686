#pragma once

#include "shell/AlsaStreams.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <chrono>
#include <functional>
#include <memory>

// The standalone's audio interface through ALSA: a capture and a playback stream moved a block at a time by a thread
// of their own (AlsaStreams). A thread of the device's watches them while it is open: streams that moved no period for
// a second, or failed, are gone (a sound server that died or froze, a card unplugged), which the device says and
// reports, and it opens them again once a second until they play, at the same rate and block size, so that the sound
// comes back by itself when the server does. Nothing the message thread calls waits for a stream beyond a limit.
class AlsaAudioDevice final : public juce::AudioIODevice
{
public:
    // What the device tells while it is open, from the thread that watches it: that its streams went away (playing
    // false) or play again, with the text that says so.
    using Reporter = std::function<void (bool playing, const juce::String& text)>;

    // The ALSA names of the capture and the playback device; either may be empty.
    AlsaAudioDevice (const juce::String& deviceName, const juce::String& typeName, const juce::String& inputDeviceId,
                     const juce::String& outputDeviceId, Reporter reporter = {});
    ~AlsaAudioDevice() override;

    const juce::String inputId, outputId;

    juce::StringArray getOutputChannelNames() override { return outputChannelNames; }
    juce::StringArray getInputChannelNames() override { return inputChannelNames; }
    // The rates both directions take, where the device has both.
    juce::Array<double> getAvailableSampleRates() override { return rates; }
    juce::Array<int> getAvailableBufferSizes() override;
    // The rack's own block.
    int getDefaultBufferSize() override { return 128; }

    // Runs at the rate asked, or where a direction takes another, at the one both take (getCurrentSampleRate says
    // which); an output named that cannot be opened is an error.
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    // False while the streams are gone.
    bool isOpen() override;
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    // Why the device does not play: its open's error, or while its streams are gone, what says so.
    juce::String getLastError() override;

    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return currentRate; }
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;
    int getXRunCount() const noexcept override;

    // Whether the block thread ran at real-time priority when the device last opened.
    bool IsRealtime() const { return realtime; }

private:
    class Watch final : public juce::Thread
    {
    public:
        explicit Watch (AlsaAudioDevice& owner) : juce::Thread ("Tavrel watch"), device (owner) {}
        void run() override;

    private:
        AlsaAudioDevice& device;
    };

    // One look at the streams, from the watch.
    void LookAtStreams();
    std::shared_ptr<AlsaStreams> Playing() const;
    // Leaves the opening and makes sure it never calls the callback again.
    void Detach (AlsaStreams& streams);

    juce::StringArray inputChannelNames, outputChannelNames;
    juce::Array<double> rates;
    int minInputChannels = 0, maxInputChannels = 0, minOutputChannels = 0, maxOutputChannels = 0;
    const Reporter reporter;

    // What the device was opened with, and opens again with.
    AlsaStreams::Settings settings;
    juce::BigInteger activeInputs, activeOutputs;
    double currentRate = 0.0;
    int bufferSize = 0;
    bool opened = false;
    bool realtime = false;

    const std::shared_ptr<AlsaStreams::Link> link = std::make_shared<AlsaStreams::Link>();
    mutable juce::CriticalSection stateLock;
    // The opening that plays; null while the streams are gone, when an attempt may be opening them again.
    std::shared_ptr<AlsaStreams> streams, attempt;
    std::chrono::steady_clock::time_point nextAttempt;
    juce::String error;
    Watch watch { *this };
};
