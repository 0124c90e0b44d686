/*
 * Measures one or more pitch shifters run one after another on a 220 Hz sine. Each has its own API
 * and processor, while all share one audio block that is refilled before each node. The same
 * function serves for the warm-up and for the timed passes, so a time covers all nodes and the
 * making of their input.
 */
#include "modules/effects/pitchshift/PitchShifterModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    // One mono 128-frame block at 48 kHz through each of N "Pitch Shifter" nodes, PITCH at +7 semitones and settled;
    // the argument is N.
    void PitchShifterBlock (benchmark::State& state)
    {
        constexpr int host = 5;
        const auto instances = (int) state.range (0);
        // The processors are given references to these objects. Holding them by pointer keeps
        // their addresses fixed when the vector grows.
        std::vector<std::unique_ptr<CabledModuleAPI>> apis;
        std::vector<std::unique_ptr<PitchShifterProcessor>> processors;
        for (int i = 0; i < instances; ++i)
        {
            apis.push_back (std::make_unique<CabledModuleAPI> (host));
            processors.push_back (std::make_unique<PitchShifterProcessor> (*apis.back(), host, LoadData {}));
            processors.back()->PrepareModule (48000, 128);
            // Maps -12 to +12 semitones onto 0 to 1: +7 gives 19 / 24, about 0.79.
            apis.back()->SetParameterValue (host, PitchShifterModule::pitchParameter, (12.0f + 7.0f) / 24.0f);
        }
        AudioBlock block (AudioBlock::mono, 128);
        block.GetMono()->count = 128;
        SkelmorFrame frame;
        bool extra = false;
        double phase = 0.0;
        const auto run = [&] {
            for (auto& processor : processors)
            {
                for (int i = 0; i < 128; ++i, phase += 2.0 * M_PI * 220.0 / 48000.0)
                    block.GetMono()->samples[i] = (float) (0.3 * std::sin (phase));
                processor->ProcessBlock (block, &frame, &extra);
            }
        };
        // 200 blocks are about 0.53 s of audio, run untimed so that the pitch change is over
        // before measuring.
        for (int b = 0; b < 200; ++b)
            run();
        HopTimer timer;
        for (auto _ : state)
            timer.Time (run);
        timer.Report (state);
    }
}

BENCHMARK (PitchShifterBlock)->Arg (1)->Arg (6);
