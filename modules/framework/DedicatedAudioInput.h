#pragma once

#include <cstdint>

// The one receiver of the engine's dedicated input device.
class DedicatedAudioInput
{
public:
    virtual ~DedicatedAudioInput() = default;

    // 0 when no device runs, the listener was detached, or the host renders offline.
    virtual void DedicatedDeviceRateChanged (int32_t rate) = 0;

    // On the device's thread; the array or any of its entries may be null.
    virtual void DedicatedAudioBlock (int32_t rate, const float* const* channels, int32_t channelCount,
                                      int32_t sampleCount) = 0;
};

// The listener a plug-in preparation records while it is prepared on a thread, with the rate it was told then; the
// engine installs it when the preparation is committed.
struct PreparedListener
{
    DedicatedAudioInput* listener = nullptr;
    int32_t rate = 0;
};

// Where the one receiver of the dedicated input attaches: the engine.
class DedicatedInputSource
{
public:
    virtual ~DedicatedInputSource() = default;

    virtual void SetDedicatedInputListener (DedicatedAudioInput* listener) = 0;
    virtual void RemoveDedicatedInputListener (DedicatedAudioInput* listener) = 0;
    // While the host renders offline, listeners are told rate 0.
    virtual bool IsNonRealtime() const = 0;
};
