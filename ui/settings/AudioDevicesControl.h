#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class StandaloneAudioSetup;

// What the audio devices view drives above the user interface: the engine's dedicated input device, the
// standalone's own device set-up, the figures of its status line and the message thread on which devices change.
// Channel sets are bit sets, bit i for channel i + 1.
class AudioDevicesControl
{
public:
    struct Status
    {
        int32_t hostBlockSize = 0;
        int32_t hostSampleRate = 0;
        int32_t inputChannels = 0;
        int32_t outputChannels = 0;
        // -1 while the engine is not prepared.
        int32_t engineRate = -1;
    };

    virtual ~AudioDevicesControl() = default;

    // Null inside a plug-in host.
    virtual StandaloneAudioSetup* GetStandaloneSetup() = 0;
    // The input devices a dedicated input can be opened on.
    virtual std::vector<std::string> GetDedicatedInputDeviceNames() = 0;
    virtual std::string GetDedicatedInputDeviceName() = 0;
    virtual uint32_t GetDedicatedInputChannels() = 0;
    // Message thread.
    virtual bool MountDedicatedInputDevice (const std::string& deviceName, uint32_t channels) = 0;
    virtual void UnMountDedicatedInputDevice() = 0;
    virtual Status GetStatus() = 0;
    // Runs the job on the message thread later; never waits for it.
    virtual void CallOnMessageThread (std::function<void()> job) = 0;
};
