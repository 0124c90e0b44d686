#pragma once

#include "modules/framework/tracker/ThreadedSkelmorModule.h"
#include "modules/framework/DedicatedAudioInput.h"

#include <atomic>
#include <cstdint>
#include <memory>


// A tracker that can listen to the engine's dedicated input device: while a device runs at a rate that suits it, the
// device's samples are cut into 128-sample frames and analysed on the device's thread (mode 3); otherwise it behaves
// like its base.
class DirectInputThreadedSkelmorModule : public ThreadedSkelmorModule, public DedicatedAudioInput
{
public:
    // channels 1 sums the device's channels, 8 keeps eight, 0 keeps the device's own channels.
    DirectInputThreadedSkelmorModule (ModuleAPI& moduleApi, DedicatedInputSource& input, int32_t channels);
    ~DirectInputThreadedSkelmorModule() override;

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    void Shutdown() override;
    bool IsNonRealtime() override;
    void ReadInputFrame (const TrackerInputFrame& in, TrackerInputFrame& out) override;

    void DedicatedAudioBlock (int32_t rate, const float* const* channelData, int32_t channelCount,
                              int32_t sampleCount) override;
    void DedicatedDeviceRateChanged (int32_t rate) override;

    void StopDedicatedInput();

protected:
    DedicatedInputSource* engine;
    std::atomic<bool> dedicatedActive { false };
    RecursivePriorityMutex dedicatedMutex;
    TrackerInputFrame deviceFrame;
    int32_t deviceFill = 0;
};
