#pragma once

#include "modules/framework/AudioBlock.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/ChangeSignal.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "trackers/modules/Tavrel2Module.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// The module with every analysis step counted as audio-thread work, and each hop's result kept.
class RecordingTavrel : public Tavrel2Module
{
public:
    RecordingTavrel (ModuleAPI& api, SkelmorEngine& engine) : Tavrel2Module (api, engine, LoadData {}) {}
    ~RecordingTavrel() override { StopDedicatedInput(); }

    void Configure (int32_t rate) override
    {
        AudioThreadAllocations::ScopedAudioThread audio;
        Tavrel2Module::Configure (rate);
    }

    SkelmorFrame* AnalyseHop256 (AudioBlock& hop) override
    {
        SkelmorFrame* result = nullptr;
        {
            AudioThreadAllocations::ScopedAudioThread audio;
            result = Tavrel2Module::AnalyseHop256 (hop);
        }
        if (hop.layout == AudioBlock::mono && hop.monoPlane != nullptr)
            std::copy (hop.monoPlane->samples, hop.monoPlane->samples + 256, lastHop.begin());
        if (result != nullptr && keepResults)
            results.push_back ({ hops.load(), *result });
        hops.fetch_add (1);
        return result;
    }

    int32_t InputWaiting() const { return inputRing.Used(); }

    // Until the worker has analysed every frame it was given, or a hung worker has had half a minute.
    bool WaitForAnalysis() { return idle.WaitUntil ([this] { return InputWaiting() == 0; }); }
    void WorkerIdle() override { idle.Notify(); }

    struct Result
    {
        int32_t hop;
        SkelmorFrame frame;
    };
    std::vector<Result> results;
    // Off when the whole host block counts as audio-thread work.
    bool keepResults = true;
    std::array<float, 256> lastHop {};
    std::atomic<int32_t> hops { 0 };
    ChangeSignal idle;
};

// Hands the samples to the module in host blocks of 128; in worker mode each block is analysed before the next.
inline void Play (RecordingTavrel& module, const std::vector<float>& samples, size_t from = 0,
                  size_t to = SIZE_MAX)
{
    AudioBlock block;
    block.count = 128;
    block.SetChannelCount (1);
    to = std::min (to, samples.size());
    for (size_t first = from; first + 128 <= to; first += 128)
    {
        std::copy (samples.begin() + (std::ptrdiff_t) first, samples.begin() + (std::ptrdiff_t) first + 128,
                   block.monoPlane->samples);
        module.Process (&block, nullptr, nullptr);
        if (module.GetMode() == ThreadedSkelmorModule::workerMode)
            module.WaitForAnalysis();
    }
}
