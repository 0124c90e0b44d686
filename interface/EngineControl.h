#pragma once

#include "common/CatalogueList.h"
#include "common/Platform.h"
#include "modules/framework/ModuleEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class SkelmorEngineObserver;
class VSTHostProcessor;

// What the interface drives of the engine: its observers, transport and processing rate, the dedicated input
// device, the known plug-ins, the retired rack processors, and the host figures the processor publishes.
class EngineControl : public ModuleEngine
{
public:
    static constexpr int numPluginLists = 7;

    virtual void AddObserver (SkelmorEngineObserver* observer) = 0;
    // Removes every occurrence.
    virtual void RemoveObserver (SkelmorEngineObserver* observer) = 0;
    virtual Platform* GetPlatform() const = 0;

    virtual void Suspend() = 0;
    // Prepares every child actor at the processing sample rate.
    virtual void PrepareActors() = 0;
    virtual void StopTransport() = 0;
    virtual int32_t GetBlockCounter() const = 0;

    // Dedicated input device: mount and unmount on the message thread. A null type becomes the first of the ALSA and
    // JACK device types that lists the name.
    virtual bool MountDedicatedInputDevice (const juce::String& deviceName, const juce::BigInteger& inputChannels,
                                            std::unique_ptr<juce::AudioIODeviceType>& deviceType) = 0;
    virtual void UnMountDedicatedInputDevice() = 0;
    virtual juce::String GetDedicatedInputDeviceName() const = 0;
    // The channels asked of the running device (bit i for channel i + 1); none while no device runs.
    virtual juce::BigInteger GetDedicatedInputChannels() const = 0;
    // The rate the device runs at; 0 while no device runs or it has no active input.
    virtual int32_t GetDedicatedInputRate() const = 0;

    // A processor taken out of the rack is shut down at once, so it is retired only after the last block that may run
    // it has returned; CollectRetiredObjects deletes it on the message thread once it has been idle for more than
    // 200 ms and nobody else holds it, one per call.
    virtual void RetireProcessor (const std::shared_ptr<VSTHostProcessor>& processor) = 0;
    virtual bool CollectRetiredObjects() = 0;
    // Message thread, at shut-down: returns once no thread of a retired processor runs any more.
    virtual void AwaitRetiredProcessors() = 0;

    // Message thread, from the pump: tells the dedicated input's listener about a change between live and offline
    // rendering that the audio thread only recorded.
    virtual void ApplyRenderMode() = 0;

    // 0 none, 1 start, 2 or 3 stop; taken at the end of the next block.
    std::atomic<int32_t> transportRequest { 0 };
    // Extra movement per block, in seconds of audio.
    std::atomic<double> transportSpeed { 0.0 };
    std::atomic<int32_t> processingSampleRate { 48000 };

    // Published by the plug-in processor; the rate is 0 until the host prepares it.
    std::atomic<int32_t> hostSampleRate { 0 };
    std::atomic<int32_t> hostBlockSize { 0 };
    // The largest host block the host prepared the plug-in for, in frames at the internal rate.
    std::atomic<int32_t> largestHostBlock { 0 };
    std::atomic<int32_t> averageBufferedSamples { 0 };
    std::atomic<int32_t> hostInputChannels { 0 };
    std::atomic<int32_t> hostOutputChannels { 0 };
    // Samples the output guard held to +24 dBFS or silenced, for the interface to say once a session.
    std::atomic<int64_t> mendedOutputSamples { 0 };
    // Offline streams that played on off the timeline's grid since the interface last said so.
    std::atomic<int32_t> offGridStreams { 0 };

    // The module catalogue.
    CatalogueLists knownPluginLists;
};
