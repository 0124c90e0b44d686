#include "modules/catalogue/ChainModule.h"
#include "modules/catalogue/PatchSettingsModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    // The patch header with its play switch, tempo and both patch steps cabled to a swinging driver, so every
    // branch of a block runs; a rising edge now and then posts a patch step.
    void PatchSettingsBlock (benchmark::State& state)
    {
        CabledModuleAPI api (34);
        SkelmorEngine engine;
        PatchSettingsModule module (api, engine, LoadData {});
        for (const int32_t index : { PatchSettingsModule::tempoParameter, PatchSettingsModule::patchUpParameter,
                                     PatchSettingsModule::patchDownParameter, PatchSettingsModule::playParameter })
            api.ConnectCable (CabledModuleAPI::driverHost, 0, 34, index);
        AudioBlock block (AudioBlock::stereo, 128);
        int64_t blocks = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            api.SetParameterValue (CabledModuleAPI::driverHost, 0, 0.5f + 0.5f * std::sin (0.05f * (float) blocks++));
            timer.Time ([&] { benchmark::DoNotOptimize (module.Process (&block, nullptr, nullptr)); });
        }
        timer.Report (state);
        state.SetLabel ("one 128-frame block");
    }

    // A chain header's block: it passes the audio and the frame on.
    void ChainBlock (benchmark::State& state)
    {
        CabledModuleAPI api (5);
        ChainProcessor chain (api, 5, LoadData {});
        AudioBlock block (AudioBlock::stereo, 128);
        SkelmorFrame frame;
        bool heavy = false;
        HopTimer timer;
        for (auto _ : state)
            timer.Time ([&] { benchmark::DoNotOptimize (chain.ProcessBlock (block, &frame, &heavy)); });
        timer.Report (state);
        state.SetLabel ("one 128-frame block");
    }
}

BENCHMARK (PatchSettingsBlock)->Iterations (100000)->Unit (benchmark::kMicrosecond);
BENCHMARK (ChainBlock)->Iterations (100000)->Unit (benchmark::kMicrosecond);
