#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/midi/MonoSkelmorSource.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct LoadData;

// The "Audio Device" rack module: puts one input channel of a second audio interface, or the host's own input,
// into its chain's block, with an on/off switch, a gain and an input level. The device is created, opened and
// closed on the message thread; its thread only fills the sample ring.
class AudioDeviceModule final : public SkelmorModule, private MonoSkelmorSource, private juce::AudioIODeviceCallback
{
public:
    static constexpr const char* mainDeviceItem = "Main Audio Device";
    static constexpr int32_t enableParameter = 0;
    static constexpr int32_t gainParameter = 1;

    // The audio device types to look in; JUCE's ALSA and JACK types unless a test gives its own.
    using DeviceTypes = std::function<std::vector<std::unique_ptr<juce::AudioIODeviceType>>()>;

    // Both reels show their one chosen row at the reel's height: the face gives each a ninth of its height, in which
    // three rows would not read.
    class AudioDeviceSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit AudioDeviceSelector (AudioDeviceModule& owner) : SlotMachineSelector (1), module (owner) {}
        // Also lays the reel out again when the number of devices changed since it was drawn.
        float HitTest (const Sprite& area, const MouseState& mouse) override;
        int32_t Count() override;
        std::string ItemText (int32_t item) override;
        bool HandleClick() override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        AudioDeviceModule& module;
        int32_t drawnCount = -1;
    };

    class ChannelSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit ChannelSelector (AudioDeviceModule& owner) : SlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override { return "Channel " + std::to_string (item + 1); }
        void DoAction (int32_t item) override;
        int32_t Current() override { return module.channel.load(); }

    private:
        AudioDeviceModule& module;
    };

    AudioDeviceModule (ModuleAPI& moduleApi, const LoadData* state, DeviceTypes deviceTypes = {});
    ~AudioDeviceModule() override;

    // Any thread; the message thread does the work while the caller waits. A device that cannot be used leaves
    // the previous one (or the host input) in place.
    void SetAudioInputDevice (const juce::String& name);
    juce::String GetRunningDeviceName();
    std::vector<std::string> GetDeviceNames();
    void SetChannel (int32_t index);
    float GetLevel() const { return level.load(); }

    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void Shutdown() override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    // The gain knob's caption for a knob value g: 4 g squared in whole dB, e.g. "+12dB", "0dB", "-100dB".
    static std::string GainCaption (float g);

    AudioDeviceSelector deviceSelector { *this };
    ChannelSelector channelSelector { *this };
    std::atomic<bool> listRequest { false };

private:
    void audioDeviceAboutToStart (juce::AudioIODevice*) override { ResetRing(); }
    void audioDeviceStopped() override { ResetRing(); }
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void SwitchDevice (const juce::String& name);
    void DeleteDevice();

    DeviceTypes makeDeviceTypes;
    juce::CriticalSection deviceLock;
    // The type that made the running device lives as long as the device.
    std::unique_ptr<juce::AudioIODeviceType> deviceType;
    std::unique_ptr<juce::AudioIODevice> device;
    std::atomic<bool> deviceRunning { false };
    std::vector<std::string> deviceNames { mainDeviceItem };
    std::atomic<int32_t> channel { 0 };
    std::atomic<float> level { 0.0f };
};

// The rack node "Audio Device".
class AudioDeviceProcessor final : public ModuleHostProcessor
{
public:
    AudioDeviceProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state,
                          AudioDeviceModule::DeviceTypes deviceTypes = {});

    ProcessorCapabilities GetCapabilities() override;
    AudioDeviceModule& GetDeviceModule() const { return *static_cast<AudioDeviceModule*> (module); }
};
