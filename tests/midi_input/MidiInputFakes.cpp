/*
 * Implements in-memory MIDI inputs and audio devices that a test drives by hand. An opened MIDI
 * input stays listed in the service's live map until it is destroyed, and Send passes a message
 * straight to the started inputs of one identifier. On the audio side, a device created through
 * FakeType becomes the system's running device when started, and Deliver hands samples to its
 * callback. Everything happens on the caller's thread. ParsedState, at the end, wraps state lines
 * into a parsed module tree.
 */
#include "tests/midi_input/MidiInputFakes.h"

#include "modules/framework/AudioBlock.h"

#include <algorithm>

void InputModuleAPI::CopyInputAudio (MonoBuffer* destination)
{
    // The whole buffer is filled with one constant, so host audio can be recognised by its value.
    std::fill (std::begin (destination->samples), std::end (destination->samples), hostInput);
}

std::unique_ptr<MidiInputPort> FakeMidiInputService::OpenInput (const juce::String& identifier,
                                                                juce::MidiInputCallback* callback)
{
    // Noted before the failure check, so attempts that fail are on record too.
    opened.push_back (identifier);
    if (failing.contains (identifier))
        return nullptr;
    for (const auto& device : devices)
    {
        if (device.identifier != identifier)
            continue;
        // The input takes itself off the live map when destroyed, so the open count follows the
        // owner's pointer. The service must outlive the inputs it hands out.
        struct TrackedInput : FakeMidiInput
        {
            TrackedInput (FakeMidiInputService& owner, juce::String name, juce::MidiInputCallback* callback)
                : FakeMidiInput (std::move (name), callback), service (owner) {}
            ~TrackedInput() override { service.live.erase (this); }
            FakeMidiInputService& service;
        };
        auto input = std::make_unique<TrackedInput> (*this, device.name, callback);
        // The map only notes the address; the input itself belongs to the caller.
        live[input.get()] = identifier;
        return input;
    }
    // An unknown identifier ends like a failing one, with null.
    return nullptr;
}

int FakeMidiInputService::Send (const juce::String& identifier, const juce::MidiMessage& message)
{
    int count = 0;
    // The callback must not open or close an input of this service, because that would change the
    // map while it is being walked.
    for (const auto& [input, id] : live)
    {
        // An input that is open but not started receives nothing and is not counted.
        if (id == identifier && input->started)
        {
            input->callback->handleIncomingMidiMessage (nullptr, message);
            ++count;
        }
    }
    return count;
}

int FakeMidiInputService::OpenCount (const juce::String& identifier) const
{
    // Counts open inputs whether or not they have been started, unlike Send.
    return (int) std::count_if (live.begin(), live.end(), [&] (const auto& entry) { return entry.second == identifier; });
}

//==============================================================================
class FakeAudioSystem::Device final : public juce::AudioIODevice
{
public:
    Device (FakeAudioSystem& owner, const juce::String& name) : juce::AudioIODevice (name, "Fake"), system (owner) {}
    ~Device() override
    {
        // Only the running device clears the pointer, so destroying an idle one does not cut off
        // another that has started since.
        if (system.running == this)
            system.running = nullptr;
    }

    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override
    {
        juce::StringArray names;
        for (int i = 0; i < system.inputChannels; ++i)
            names.add ("In " + juce::String (i + 1));
        return names;
    }
    juce::Array<double> getAvailableSampleRates() override { return { system.rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 128 }; }
    int getDefaultBufferSize() override { return 128; }
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger&, double, int) override
    {
        // The requested rate and buffer size are ignored; the getters report the system's rate and
        // 128. The input mask is kept, because it decides how many channels Deliver passes on.
        activeInputs = inputs;
        isDeviceOpen = true;
        return {};
    }
    void close() override { isDeviceOpen = false; }
    bool isOpen() override { return isDeviceOpen; }
    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        callback = newCallback;
        // The callback hears about the start before the device becomes the running one, so Deliver
        // cannot reach it unprepared.
        callback->audioDeviceAboutToStart (this);
        system.running = this;
    }
    void stop() override
    {
        // Stopping twice, or without a start, does not notify anyone, since the callback is
        // cleared below.
        if (callback != nullptr)
            callback->audioDeviceStopped();
        callback = nullptr;
        if (system.running == this)
            system.running = nullptr;
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 128; }
    double getCurrentSampleRate() override { return system.rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    FakeAudioSystem& system;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger activeInputs;
    bool isDeviceOpen = false;
};

namespace
{
    class FakeType final : public juce::AudioIODeviceType
    {
    public:
        explicit FakeType (FakeAudioSystem& owner) : juce::AudioIODeviceType ("Fake"), system (owner) {}
        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool wantInputNames) const override
        {
            return wantInputNames ? system.names : juce::StringArray();
        }
        int getDefaultDeviceIndex (bool) const override { return 0; }
        int getIndexOfDevice (juce::AudioIODevice* device, bool) const override
        {
            // Devices are matched by name; null and unknown names both give -1.
            return device != nullptr ? system.names.indexOf (device->getName()) : -1;
        }
        bool hasSeparateInputsAndOutputs() const override { return true; }
        juce::AudioIODevice* createDevice (const juce::String&, const juce::String& inputName) override
        {
            if (! system.names.contains (inputName))
                return nullptr;
            // Counts only devices really made, not requests for unknown names.
            ++system.created;
            return new FakeAudioSystem::Device (system, inputName);
        }

        FakeAudioSystem& system;
    };
}

std::vector<std::unique_ptr<juce::AudioIODeviceType>> FakeAudioSystem::MakeTypes()
{
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    // Each call makes a new type object, but all of them refer to this one system, which has to
    // outlive them.
    types.push_back (std::make_unique<FakeType> (*this));
    return types;
}

void FakeAudioSystem::Deliver (const std::vector<float>& samples, int channel)
{
    // Without a started device the samples are dropped silently.
    if (running == nullptr || running->callback == nullptr)
        return;
    std::vector<float> silence (samples.size(), 0.0f);
    std::vector<const float*> channels;
    const int active = running->activeInputs.countNumberOfSetBits();
    // The channel number counts active inputs, not the device's own: with inputs 2 and 3 active,
    // channel 1 is input 3, and the callback gets silence followed by the samples. A number
    // outside the active range delivers silence everywhere.
    for (int i = 0; i < active; ++i)
        channels.push_back (i == channel ? samples.data() : silence.data());
    juce::AudioIODeviceCallbackContext context;
    running->callback->audioDeviceIOCallbackWithContext (channels.data(), active, nullptr, 0, (int) samples.size(), context);
}

int FakeAudioSystem::ActiveInputs() const
{
    // No running device reads as zero active inputs, even if one is open.
    return running != nullptr ? running->getActiveInputChannels().countNumberOfSetBits() : 0;
}

ParsedState::ParsedState (const std::string& lines)
{
    // The closing brace is appended directly, so the lines passed in should end with a line break.
    const std::string text = "module : Module\n{\n" + lines + "}\n";
    TextTreeParser parser (text.data(), (int32_t) text.size(), nullptr);
    root.reset (parser.ParseNode (nullptr));
    // data.state only borrows the tree; root owns it and has to stay alive as long as the state is
    // used.
    data.state = root.get();
}
