/*
 * Measures six stereo effects under the same load. Each benchmark builds a module API and a
 * processor, prepares it for 48 kHz and 128 frames, sets parameters where it needs them and passes
 * it to one shared loop. That loop makes a sine and times ProcessBlock alone. It does no
 * preparation itself, so PrepareModule has to be called first.
 */
#include "modules/effects/chorus/ATKChorusModule.h"
#include "modules/effects/delay/ATKDelayModule.h"
#include "modules/effects/duroridiz/DurorIdizModule.h"
#include "modules/effects/flanger/MDAFlangerModule.h"
#include "modules/effects/ladder/RediriMoogModule.h"
#include "modules/effects/ladder/VALadderModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <cmath>

namespace
{
    // The API and the processor must get the same number, since parameters set through the API are
    // addressed by it.
    constexpr int host = 6;

    // One stereo 128-frame block at 48 kHz through a prepared node.
    void StereoBlocks (benchmark::State& state, ModuleHostProcessor& processor)
    {
        AudioBlock block (AudioBlock::stereo, 128);
        SkelmorFrame frame;
        bool extra = false;
        float phase = 0.0f;
        HopTimer timer;
        for (auto _ : state)
        {
            // The input is rewritten in each pass because ProcessBlock is handed this same block.
            // The phase runs on between blocks, so the tone has no jump at their edges; 0.06
            // radians a frame is about 458 Hz at 48 kHz.
            for (int i = 0; i < 128; ++i, phase += 0.06f)
                block.GetStereo()->left[i] = block.GetStereo()->right[i] = 0.3f * std::sin (phase);
            timer.Time ([&] { processor.ProcessBlock (block, &frame, &extra); });
        }
        timer.Report (state);
    }

    // At 1 s with feedback and slapback.
    void DelayStereoBlock (benchmark::State& state)
    {
        // Declared before the processor that is given it, so it is destroyed after it.
        CabledModuleAPI api { host };
        DelayProcessor processor (api, host, LoadData {});
        processor.PrepareModule (48000, 128);
        auto& delay = processor.GetDelay();
        delay.SetParameterValue (ATKDelayModule::delayTimeParameter, 1.0f);
        delay.SetParameterValue (ATKDelayModule::feedbackParameter, 0.5f);
        delay.SetParameterValue (ATKDelayModule::slapbackParameter, 0.3f);
        StereoBlocks (state, processor);
    }

    // No parameter is set, so this measures the settings the node starts with.
    void ChorusStereoBlock (benchmark::State& state)
    {
        CabledModuleAPI api { host };
        ChorusProcessor processor (api, host);
        processor.PrepareModule (48000, 128);
        StereoBlocks (state, processor);
    }

    void FlangerStereoBlock (benchmark::State& state)
    {
        CabledModuleAPI api { host };
        FlangerProcessor processor (api, host);
        processor.PrepareModule (48000, 128);
        StereoBlocks (state, processor);
    }

    void VALadderStereoBlock (benchmark::State& state)
    {
        CabledModuleAPI api { host };
        VALadderProcessor processor (api, host);
        processor.PrepareModule (48000, 128);
        StereoBlocks (state, processor);
    }

    // Factor 2: per inner sample two 4 x 4 products and three tanh.
    void MoogStereoBlock (benchmark::State& state)
    {
        CabledModuleAPI api { host };
        SynthFilterProcessor processor (api, host);
        processor.PrepareModule (48000, 128);
        // These go through the API by index, whereas the delay benchmark sets its values on the
        // module itself.
        for (const int32_t index : { 0, 2, 4, 6 })
            api.SetParameterValue (host, index, 0.5f);
        StereoBlocks (state, processor);
    }

    void DurorIdizStereoBlock (benchmark::State& state)
    {
        CabledModuleAPI api { host };
        DurorIdizProcessor processor (api, host, LoadData {});
        processor.PrepareModule (48000, 128);
        StereoBlocks (state, processor);
    }
}

BENCHMARK (DelayStereoBlock);
BENCHMARK (DurorIdizStereoBlock);
BENCHMARK (VALadderStereoBlock);
BENCHMARK (MoogStereoBlock);
BENCHMARK (ChorusStereoBlock);
BENCHMARK (FlangerStereoBlock);
