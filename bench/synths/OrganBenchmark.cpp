/*
 * Measures the processor's cost per 128-frame block under a held ten-note chord, with its starting
 * settings parsed from text. The argument picks the starting model and, for 2, turns on switching
 * during the run; parameter changes, the channel reset and voice ageing stay outside the timed
 * call.
 */
#include "modules/synths/keyboards/OrganModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <string>
#include <vector>

namespace
{
    // One 128-frame block at 48 kHz through the "Organ" node with ten held keys: argument 0 the tonewheel model
    // (rotary FAST, scanner C3), 1 the combo model's booster circuit, 2 the model switched every third block so
    // that the engines cross-fade.
    void OrganBlock (benchmark::State& state)
    {
        constexpr int host = 5;
        const int64_t mode = state.range (0);
        const std::string text = std::string ("host 5 : Organ\n{\nrotary : 1\nscanner : 1\nmodel : ")
                                 + (mode == 1 ? "1" : "0") + "\n}";
        TextTreePool pool;
        TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
        LoadData data;
        data.state = parser.ParseNode (nullptr);
        CabledModuleAPI api { host };
        OrganProcessor processor (api, host, data, 48000);
        AudioBlock block (AudioBlock::mono, 128);
        block.GetMono();
        block.GetStereo();

        std::vector<NoteRow> rows;
        // Keys run from 40 to 76 in fours and strings wrap after six, so keys 40 and 64 both sit
        // on string 0.
        for (int32_t n = 0; n < 10; ++n)
            rows.push_back ({ 0, 4001 + n, 1, n % 6, 40 + 4 * n, 40.0f + 4.0f * (float) n, 90.0f, 100.0f });
        SkelmorFrame frame = ScriptedFrame (rows, 0);
        bool extra = false;
        int64_t blocks = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            // Blocks are counted only in mode 2, which starts on model 0: block 3 sets 1, block 6
            // sets 0, block 9 sets 1 again.
            if (mode == 2 && ++blocks % 3 == 0)
                api.SetParameterValue (host, OrganModule::model, (blocks / 3) % 2 == 0 ? 0.0f : 1.0f);
            // Each block starts from one channel again, whatever layout the last call left.
            block.SetChannelCount (1);
            SkelmorFrame in = frame;
            timer.Time ([&] { processor.ProcessBlock (block, &in, &extra); });
            for (int32_t v = 0; v < frame.count; ++v)
                ++frame.voices[v].age;
        }
        timer.Report (state);
    }
}

BENCHMARK (OrganBlock)->Arg (0)->Arg (1)->Arg (2);
