/*
 * Plays the part of an audio driver whose faults are set by a shared script. The type lists the
 * script's names and creates devices, and each device reads the script again at each call, so a
 * test can change its behaviour midway. The script points back at the latest device, through which
 * the test delivers blocks by hand on its own thread. A block reaches the callback only after a
 * successful open and then start, until stop or close.
 */
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// A device type of scripted input devices stands in for ALSA and JACK wherever a test opens a dedicated input.

// What the fake device type offers and how its devices behave; shared by the test, the type and its devices.
struct DeviceScript
{
    juce::StringArray names { "Fake In" };
    juce::Array<double> rates { 44100.0, 48000.0 };
    // Whole hertz, because open compares the rate after cutting it to an int.
    juce::Array<int> failingRates;
    // Makes createDevice return null even for a name that is listed.
    bool createNothing = false;
    // Changes only what isOpen answers; start still needs an open that succeeded.
    bool alreadyOpen = false;
    // The callback is still prepared and still gets delivered blocks, but isPlaying stays false.
    bool neverPlays = false;
    bool throwOnOpen = false;
    // Each rate is noted before the faults are tried, so refused and throwing attempts are listed
    // too, in order.
    std::vector<int> openAttempts;
    // Not owned: the device made last, or null once that one is destroyed.
    class FakeDevice* device = nullptr;
};

// Behaves like JUCE's ALSA device: the callback gets only the active inputs, lowest first.
class FakeDevice final : public juce::AudioIODevice
{
public:
    FakeDevice (std::shared_ptr<DeviceScript> s, const juce::String& name)
        : juce::AudioIODevice (name, "Fake"), script (std::move (s))
    {
        script->device = this;
    }

    ~FakeDevice() override
    {
        // A replacement may be made before the old device goes. The pointer then names the
        // replacement, and the old device must not clear it.
        if (script->device == this)
            script->device = nullptr;
    }

    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override
    {
        juce::StringArray names;
        for (int i = 0; i < 16; ++i)
            names.add ("In " + juce::String (i));
        return names;
    }
    juce::Array<double> getAvailableSampleRates() override { return script->rates; }
    juce::Array<int> getAvailableBufferSizes() override { return { 128 }; }
    int getDefaultBufferSize() override { return 128; }

    // An empty string means success, as JUCE expects. A failing open leaves the opened flag, rate
    // and channels as they were.
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger&, double rate, int) override
    {
        script->openAttempts.push_back ((int) rate);
        if (script->throwOnOpen)
            throw std::runtime_error ("driver fault");
        if (script->failingRates.contains ((int) rate))
            return "open failed at " + juce::String ((int) rate);
        opened = true;
        currentRate = rate;
        active = inputs;
        return {};
    }

    void close() override
    {
        // Stops first, so the callback hears of the stop while the device still counts as open.
        stop();
        opened = false;
    }

    bool isOpen() override { return script->alreadyOpen || opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! opened || newCallback == nullptr)
            return;
        // The callback is prepared before it is stored, so no block can reach it unprepared.
        newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
        playing = ! script->neverPlays;
    }

    void stop() override
    {
        // Cleared before the callback is told, so a second stop, or one made from inside
        // audioDeviceStopped, does not tell it twice.
        auto* old = std::exchange (callback, nullptr);
        playing = false;
        if (old != nullptr)
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return playing; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 128; }
    double getCurrentSampleRate() override { return currentRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return active; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // One callback whose every sample on an input holds the device channel number.
    void Deliver (float* output = nullptr, int numSamples = 128)
    {
        std::vector<std::vector<float>> channels;
        std::vector<const float*> pointers;
        // With channels 0 and 2 active the callback gets two inputs: the first filled with 0.0,
        // the second with 2.0. Channel 0 therefore looks like silence.
        for (int bit = active.findNextSetBit (0); bit >= 0; bit = active.findNextSetBit (bit + 1))
            channels.emplace_back ((size_t) numSamples, (float) bit);
        for (auto& channel : channels)
            pointers.push_back (channel.data());
        // Set even when no callback is there. The array ends with this call, so the address is for
        // comparing only and must not be read through later.
        lastInputArray = pointers.data();

        float* outputs[] = { output };
        if (callback != nullptr)
            callback->audioDeviceIOCallbackWithContext (pointers.data(), (int) pointers.size(),
                                                         output != nullptr ? outputs : nullptr,
                                                         output != nullptr ? 1 : 0, numSamples, {});
    }

    // One callback whose every active input carries the samples.
    void DeliverSignal (const float* samples, int numSamples)
    {
        // The inputs all point at the same samples; nothing is copied.
        std::vector<const float*> pointers ((size_t) active.countNumberOfSetBits(), samples);
        if (callback != nullptr)
            callback->audioDeviceIOCallbackWithContext (pointers.data(), (int) pointers.size(), nullptr, 0, numSamples, {});
    }

    const float* const* lastInputArray = nullptr;

private:
    std::shared_ptr<DeviceScript> script;
    juce::AudioIODeviceCallback* callback = nullptr;
    bool opened = false;
    bool playing = false;
    double currentRate = 0.0;
    juce::BigInteger active;
};

class FakeDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit FakeDeviceType (std::shared_ptr<DeviceScript> s) : juce::AudioIODeviceType ("Fake"), script (std::move (s)) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? script->names : juce::StringArray();
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    // The caller owns the device, as JUCE's device types require. The name is not checked against
    // the script's list, and an output name is ignored.
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String& inputName) override
    {
        return script->createNothing ? nullptr : new FakeDevice (script, inputName);
    }

private:
    std::shared_ptr<DeviceScript> script;
};
