#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/VSTHostProcessor.h"
#include "shell/engine/ExternalAudioControl.h"
#include "common/RecursivePriorityMutex.h"
#include "interface/EngineControl.h"
#include "interface/SkelmorEngineObserver.h"
#include "shell/engine/SkelmorActor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <vector>

// Root of the audio graph: runs its child actor (the player) over one 128-frame block at a time with its own
// transport and musical context, collects MIDI for the host, owns the dedicated input device, creates and disposes
// of hosted plug-in instances and deletes retired rack processors once the audio thread is done with them.
class SkelmorEngine : public SkelmorActor,
                      public EngineControl,
                      public PlatformObserver,
                      private juce::AudioIODeviceCallback
{
public:
    // The rack slot whose module (the tracker) may listen to the dedicated input.
    static constexpr int inputSlot = 1;
    static constexpr int64_t retirementMilliseconds = 200;

    // Follows the engine's own transport; position info carries samples, seconds, ppq, tempo and the playing flag.
    class SkelmorPlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override { return info; }

        int64_t timeInSamples = 0;
        int tempo = 120;
        double sampleRate = 44100.0;
        bool playing = false;
        bool recording = false;
        double runningPpq = 0.0;
        double secondsAtLastBlock = 0.0;
        PositionInfo info;
    };

    // Makes a plug-in preparation's listener record the calling thread's current one while the preparation is
    // prepared: a listener attached meanwhile is recorded there instead of replacing the engine's listener.
    class ListenerPreparationScope
    {
    public:
        ListenerPreparationScope (SkelmorEngine& engine, PreparedListener& record);
        ~ListenerPreparationScope();
        ListenerPreparationScope (const ListenerPreparationScope&) = delete;
        ListenerPreparationScope& operator= (const ListenerPreparationScope&) = delete;

    private:
        SkelmorEngine* previousEngine;
        PreparedListener* previousRecord;
    };

    SkelmorEngine();
    ~SkelmorEngine() override;

    // Takes the platform over and registers with it.
    void SetPlatform (std::unique_ptr<Platform> newPlatform);
    Platform* GetPlatform() const override { return platform.get(); }

    void AddObserver (SkelmorEngineObserver* observer) override;
    void RemoveObserver (SkelmorEngineObserver* observer) override;
    void Notify (const juce::String& text) override;

    void AddChild (std::shared_ptr<SkelmorActor> child);
    void SetExternalAudio (ExternalAudioControl* audioSystem) { externalAudio = audioSystem; }
    // The engine keeps the audio system to its end: the interface's teardown stops the transport, which unloads.
    void SetExternalAudio (std::unique_ptr<ExternalAudioControl> audioSystem)
    {
        ownedExternalAudio = std::move (audioSystem);
        externalAudio = ownedExternalAudio.get();
    }
    ExternalAudioControl* GetExternalAudio() const { return externalAudio; }

    // One internal block on the audio thread. The audio-file values are -1 when no file plays. The host MIDI is
    // exposed to the rack while the block runs.
    void ProcessBlock (AudioBlock& input, StereoBuffer& output, int programChange, const ControlChanges& controlChanges,
                       juce::AudioPlayHead* hostPlayHead, int64_t audioFilePosition, int64_t audioFileLength,
                       int32_t audioFileRegion, HostBlockMidi hostMidi = {});
    const HostBlockMidi& GetHostBlockMidi() const override { return hostBlockMidi; }

    void Prepare (int sampleRate) override;
    void Suspend() override;
    void PrepareActors() override;

    void StartTransport();
    void StopTransport() override;

    void PostMidiOutput (juce::MidiBuffer& events) override;
    void DrainMidiOutput (const juce::MidiBuffer& blockEvents) override;
    juce::MidiBuffer& GetMidiOutput() { return midiOutput; }

    bool IsPlaying() const { return playing.load(); }
    int64_t GetPosition() const { return position.load(); }
    int32_t GetBlockCounter() const override { return blockCounter.load(); }
    const SkelmorPlayHead& GetPlayHead() const { return playHead; }

    bool MountDedicatedInputDevice (const juce::String& deviceName, const juce::BigInteger& inputChannels,
                                    std::unique_ptr<juce::AudioIODeviceType>& deviceType) override;
    void UnMountDedicatedInputDevice() override;
    juce::String GetDedicatedInputDeviceName() const override;
    juce::BigInteger GetDedicatedInputChannels() const override;
    int32_t GetDedicatedInputRate() const override { return deviceRate.load(); }
    void SetDedicatedInputListener (DedicatedAudioInput* listener) override;
    void RemoveDedicatedInputListener (DedicatedAudioInput* listener) override;
    // Audio thread, never waiting: false when the preparation must be committed later or is stale.
    bool CommitPreparedListener (const PreparedListener& recorded, int32_t slot);
    // While the host renders offline, listeners are told rate 0. Any thread, the audio thread included (a plug-in
    // wrapper sets the mode before every block): it only records the mode, and a change is announced to the listener
    // by ApplyRenderMode, at once when called on the message thread.
    void SetNonRealtime (bool offline);
    void ApplyRenderMode() override;
    bool IsNonRealtime() const override { return nonRealtime.load(); }

    // Hosted plug-in instances: created, prepared and destroyed on the message thread for callers on any thread.
    std::unique_ptr<juce::AudioPluginInstance> CreatePluginInstance (const juce::PluginDescription& description,
                                                                     juce::String& error) override;
    void DisposePluginInstance (std::unique_ptr<juce::AudioPluginInstance> instance, bool release) override;
    bool FindPluginDescription (int listNumber, const juce::String& name,
                                juce::PluginDescription& out) const override;

    void RetireProcessor (const std::shared_ptr<VSTHostProcessor>& processor) override;
    bool CollectRetiredObjects() override;
    void AwaitRetiredProcessors() override;

    const int32_t reservedValue = 0;

    // Published by the plug-in processor.
    std::atomic<int32_t> bufferedSamples { 0 };

    juce::AudioPluginFormatManager pluginFormats;
    juce::AudioFormatManager audioFormats;
    std::unique_ptr<juce::MidiOutput> virtualMidiOutput;

private:
    struct PostedMidi
    {
        juce::MidiBuffer events;
        std::atomic<PostedMidi*> next { nullptr };
    };

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;

    void DedicatedDeviceChanged (juce::AudioIODevice* device);
    // Returns once a device callback that may have read the previous listener has finished; never on the device
    // thread.
    void AwaitDeviceCallback() const;
    void UnmountNow();
    // Stops and deletes the device and deletes its type, without a message.
    void ReleaseDedicatedDevice();
    int32_t RateToTell() const { return nonRealtime.load() ? 0 : deviceRate.load(); }
    int64_t Now() const;

    template <typename Hook>
    void TellObservers (Hook hook);

    static void AppendEvents (juce::MidiBuffer& destination, const juce::MidiBuffer& source);

    std::unique_ptr<Platform> platform;
    juce::Array<SkelmorEngineObserver*> observers;
    std::vector<std::shared_ptr<SkelmorActor>> children;
    SkelmorPlayHead playHead;

    std::atomic<bool> playing { false };
    std::atomic<int32_t> blockCounter { -1 };
    std::atomic<int64_t> position { 0 };

    juce::MidiBuffer midiOutput;
    HostBlockMidi hostBlockMidi {};
    RecursivePriorityMutex midiQueueMutex;
    std::list<PostedMidi> postedMidi;
    std::atomic<PostedMidi*> drainCursor { nullptr };

    std::atomic<bool> nonRealtime { false };
    std::atomic<bool> renderModeChanged { false };

    mutable RecursivePriorityMutex deviceMutex;
    mutable RecursivePriorityMutex nameMutex;
    juce::String deviceName;
    juce::BigInteger activeInputs;
    std::array<int, 8> channelList {};
    std::atomic<int> channelCount { 0 };
    // The device callback reads the listener without a lock; whoever replaces it waits out a callback in progress.
    std::atomic<DedicatedAudioInput*> listener { nullptr };
    // Odd while the device callback runs.
    std::atomic<uint32_t> callbackEpoch { 0 };
    std::unique_ptr<juce::AudioIODeviceType> deviceType;
    std::unique_ptr<juce::AudioIODevice> device;
    std::atomic<int32_t> deviceRate { 0 };
    juce::BigInteger requestedInputs;

    ExternalAudioControl* externalAudio = nullptr;
    std::unique_ptr<ExternalAudioControl> ownedExternalAudio;

    std::vector<std::shared_ptr<VSTHostProcessor>> retired;
    RecursivePriorityMutex retiredMutex;

    JUCE_DECLARE_NON_COPYABLE (SkelmorEngine)
};
