#include "modules/synths/keyboards/VeskotronModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    // Building the tape engine for 48 kHz: the 177 track set-ups a preparation runs off the audio thread.
    void VeskotronPrepare (benchmark::State& state)
    {
        for (auto _ : state)
        {
            auto engine = std::make_unique<TapeEngine> (48000.0);
            benchmark::DoNotOptimize (engine.get());
        }
    }

    // One 128-frame block at 48 kHz through the "Veskotron" node with ten held keys while the sweep glides between
    // flute and cello (a triangle over 64 blocks). The keys are let go for 100 blocks of every 1200 so that their
    // tapes rewind before they run out.
    void VeskotronBlock (benchmark::State& state)
    {
        constexpr int host = 5;
        CabledModuleAPI api { host };
        VeskotronProcessor processor (api, host, LoadData {}, 48000);
        AudioBlock block (AudioBlock::mono, 128);
        block.GetMono();

        std::vector<NoteRow> rows;
        for (int32_t n = 0; n < 10; ++n)
            rows.push_back ({ 0, 4001 + n, 1, n % 6, 40 + 4 * n, 40.0f + 4.0f * (float) n, 90.0f, 100.0f });
        const SkelmorFrame held = ScriptedFrame (rows, 0);
        const SkelmorFrame empty;
        SkelmorFrame frame = held;
        bool extra = false;
        int64_t blocks = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            const int64_t phase = blocks % 64;
            api.SetParameterValue (host, VeskotronModule::track, 0.5f * (float) std::abs (phase - 32) / 32.0f);
            const bool sounding = blocks % 1200 < 1100;
            if (blocks % 1200 == 0)
                frame = held;
            SkelmorFrame in = sounding ? frame : empty;
            timer.Time ([&] { processor.ProcessBlock (block, &in, &extra); });
            for (int32_t v = 0; v < frame.count; ++v)
                ++frame.voices[v].age;
            ++blocks;
        }
        timer.Report (state);
    }
}

BENCHMARK (VeskotronPrepare)->Unit (benchmark::kMillisecond);
BENCHMARK (VeskotronBlock);
