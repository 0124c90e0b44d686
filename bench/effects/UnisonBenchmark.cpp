#include "modules/effects/unison/UnisonModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/StringFrameGenerator.h"

#include <vector>

namespace
{
    // One 128-frame six-string block at 48 kHz with eight sounding records, eight players each, through the "Stereo
    // Unison" node; the records are made ahead, outside the timing.
    void UnisonBlock (benchmark::State& state)
    {
        constexpr int host = 5;
        CabledModuleAPI api { host };
        StereoUnisonProcessor processor (api, host, LoadData {});
        processor.PrepareModule (48000, 128);
        api.SetParameterValue (host, 1, 1.0f);
        StringFrameGenerator strings (48000);
        for (int s = 0; s < 8; ++s)
            strings.Start ({ s, (uint64_t) (1000 + s), 82.41 * (1.0 + 0.5 * s), 0.05 });
        std::vector<StringBuffer> records (400);
        for (auto& record : records)
            record = strings.Next();
        StringBuffer plane;
        AudioBlock block;
        SkelmorFrame frame;
        bool extra = false;
        // Wrapping to the first record is a position jump: every voice starts over, as after a dropped block.
        size_t next = 0;
        const auto load = [&] {
            plane = records[next];
            next = (next + 1) % records.size();
            block.count = 128;
            block.stringPlane = &plane;
            block.layout = AudioBlock::sixStrings;
        };
        load();
        processor.ProcessBlock (block, &frame, &extra);
        HopTimer timer;
        for (auto _ : state)
        {
            load();
            timer.Time ([&] { processor.ProcessBlock (block, &frame, &extra); });
        }
        timer.Report (state);
    }
}

BENCHMARK (UnisonBlock);
