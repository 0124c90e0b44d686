#pragma once

#include "ui/settings/AudioDevicesControl.h"

#include <atomic>
#include <memory>

class JuceStandaloneAudioSetup;
class TavrelInterface;

// The audio devices view's reach into the interface's engine, the dedicated input's device layers (ALSA, then
// JACK) and, in the standalone application, JUCE's device manager. Made on the message thread by the editor; the
// device changes it runs there are dropped once the editor is gone.
class EngineAudioDevices final : public AudioDevicesControl
{
public:
    explicit EngineAudioDevices (TavrelInterface& tavrelInterface);
    ~EngineAudioDevices() override;

    // Message thread: no posted job runs from now on.
    void Detach() { attached->store (false); }

    StandaloneAudioSetup* GetStandaloneSetup() override;
    std::vector<std::string> GetDedicatedInputDeviceNames() override;
    std::string GetDedicatedInputDeviceName() override;
    uint32_t GetDedicatedInputChannels() override;
    bool MountDedicatedInputDevice (const std::string& deviceName, uint32_t channels) override;
    void UnMountDedicatedInputDevice() override;
    Status GetStatus() override;
    void CallOnMessageThread (std::function<void()> job) override;

private:
    TavrelInterface& ui;
    std::unique_ptr<JuceStandaloneAudioSetup> standaloneSetup;
    std::atomic<StandaloneAudioSetup*> setup { nullptr };
    std::shared_ptr<std::atomic<bool>> attached = std::make_shared<std::atomic<bool>> (true);
};
