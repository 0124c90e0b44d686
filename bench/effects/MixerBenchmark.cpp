#include "modules/effects/mixer/MixerModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    constexpr int host = 6;

    // The Mixer on 128-frame eight-channel blocks of three playing chains, a note held for the scope; with argument
    // 1 chain 1's volume is cabled to chain 2's, so the balance shares are followed too.
    void MixerEightChannelBlock (benchmark::State& state)
    {
        CabledModuleAPI api { host };
        MixerProcessor processor (api, host, LoadData {});
        processor.PrepareModule (48000, 128);
        for (int i = 0; i < 3; ++i)
            api.SetParameterValue (host, i, 0.6f);
        if (state.range (0) == 1)
            api.ConnectCable (host, 1, host, 0);
        SkelmorFrame notes;
        notes.count = 1;
        std::fill (std::begin (notes.voices[0].pitch), std::end (notes.voices[0].pitch), 45.0f);
        AudioBlock block (AudioBlock::eightChannels, 128);
        block.EightChannelPlane();
        block.GetStereo();
        float phase = 0.0f;
        bool extra = false;
        HopTimer timer;
        for (auto _ : state)
        {
            block.layout = AudioBlock::eightChannels;
            auto& plane = *block.eightChannelPlane;
            for (int p = 0; p < 3; ++p)
                for (int i = 0; i < 128; ++i)
                    plane.pairs[p].left[i] = plane.pairs[p].right[i]
                        = 0.2f * std::sin (phase + 0.05f * (float) ((p + 1) * i));
            phase += 6.4f;
            timer.Time ([&] { processor.ProcessBlock (block, &notes, &extra); });
        }
        timer.Report (state);
    }
}

BENCHMARK (MixerEightChannelBlock)->Arg (0)->Arg (1);
