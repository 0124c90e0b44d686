#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The standalone application's own audio device: what the audio devices view shows of it and the one call that
// changes it. Channel sets are bit sets, bit i for channel i + 1. Only the standalone build has one.
class StandaloneAudioSetup
{
public:
    virtual ~StandaloneAudioSetup() = default;

    virtual std::vector<std::string> GetInputDeviceNames() = 0;
    virtual std::vector<std::string> GetOutputDeviceNames() = 0;
    virtual std::string GetCurrentInputDevice() = 0;
    virtual std::string GetCurrentOutputDevice() = 0;
    virtual uint32_t GetActiveInputChannels() = 0;
    virtual uint32_t GetActiveOutputChannels() = 0;
    // 0 when no device runs.
    virtual int32_t GetCurrentSampleRate() = 0;
    virtual int32_t GetCurrentBufferSize() = 0;

    // Message thread. Runs the devices as given (an empty input name for none); the error text, empty on success.
    virtual std::string Setup (const std::string& inputDevice, uint32_t inputChannels, const std::string& outputDevice,
                               uint32_t outputChannels, int32_t sampleRate, int32_t bufferSize) = 0;
};
