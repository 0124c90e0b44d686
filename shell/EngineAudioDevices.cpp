/*
 * Answers the audio devices view from three sources: the interface's engine for the dedicated
 * input and the status figures, freshly made ALSA and JACK device types for the input names, and a
 * wrapper around JUCE's device manager when the program runs standalone. The constructor makes
 * that wrapper and publishes its raw pointer through an atomic, so reading it takes no lock. Jobs
 * posted to the message thread look at a shared flag when they run, and Detach clears it.
 */
#include "shell/EngineAudioDevices.h"

#include "common/Utf8Text.h"
#include "interface/TavrelInterface.h"
#include "shell/JuceStandaloneAudioSetup.h"
#include "shell/engine/SkelmorEngine.h"

#include <juce_events/juce_events.h>

EngineAudioDevices::EngineAudioDevices (TavrelInterface& tavrelInterface) : ui (tavrelInterface)
{
    if (! ui.GetModuleAPI().IsStandalone())
        return;
    JuceStandaloneAudioSetup::ListenFromTheStart();
    if (auto* manager = JuceStandaloneAudioSetup::FindStandaloneDeviceManager())
    {
        standaloneSetup = std::make_unique<JuceStandaloneAudioSetup> (*manager);
        setup.store (standaloneSetup.get());
    }
}

EngineAudioDevices::~EngineAudioDevices() = default;

StandaloneAudioSetup* EngineAudioDevices::GetStandaloneSetup()
{
    return setup.load();
}

std::vector<std::string> EngineAudioDevices::GetDedicatedInputDeviceNames()
{
    std::vector<std::string> names;
    for (auto* make : { &juce::AudioIODeviceType::createAudioIODeviceType_ALSA,
                        &juce::AudioIODeviceType::createAudioIODeviceType_JACK })
    {
        std::unique_ptr<juce::AudioIODeviceType> type (make());
        if (type == nullptr)
            continue;
        type->scanForDevices();
        // ALSA is asked first, so its names lead the list, and a name both layers report appears
        // once.
        for (const auto& name : type->getDeviceNames (true))
            if (std::find (names.begin(), names.end(), name.toStdString()) == names.end())
                names.push_back (name.toStdString());
    }
    return names;
}

std::string EngineAudioDevices::GetDedicatedInputDeviceName()
{
    return ui.GetEngine().GetDedicatedInputDeviceName().toStdString();
}

uint32_t EngineAudioDevices::GetDedicatedInputChannels()
{
    return (uint32_t) ui.GetEngine().GetDedicatedInputChannels().getBitRangeAsInt (0, 32);
}

bool EngineAudioDevices::MountDedicatedInputDevice (const std::string& deviceName, uint32_t channels)
{
    juce::BigInteger mask;
    // Bit n of the word selects channel n: a value of 5 mounts channels 0 and 2.
    mask.setBitRangeAsInt (0, 32, channels);
    std::unique_ptr<juce::AudioIODeviceType> anyType;
    auto& engine = ui.GetEngine();
    if (! engine.MountDedicatedInputDevice (TextFromUtf8 (deviceName), mask, anyType))
        return false;
    ui.GetModuleAPI().Log ("Dedicated input: " + engine.GetDedicatedInputDeviceName().toStdString(), true);
    return true;
}

void EngineAudioDevices::UnMountDedicatedInputDevice()
{
    ui.GetEngine().UnMountDedicatedInputDevice();
}

AudioDevicesControl::Status EngineAudioDevices::GetStatus()
{
    auto& engine = ui.GetEngine();
    Status status;
    status.hostBlockSize = engine.hostBlockSize.load();
    status.inputChannels = engine.hostInputChannels.load();
    status.outputChannels = engine.hostOutputChannels.load();
    // As long as the block counter is negative there is no rate to show, and -1 says so.
    status.engineRate = engine.GetBlockCounter() >= 0 ? engine.processingSampleRate.load() : -1;
    if (auto* skelmor = dynamic_cast<SkelmorEngine*> (&engine))
        status.hostSampleRate = skelmor->hostSampleRate.load();
    return status;
}

void EngineAudioDevices::CallOnMessageThread (std::function<void()> job)
{
    // The job shares ownership of the flag, so the flag can still be read after this object is
    // destroyed.
    juce::MessageManager::callAsync ([stillAttached = attached, job = std::move (job)]
    {
        if (stillAttached->load())
            job();
    });
}
