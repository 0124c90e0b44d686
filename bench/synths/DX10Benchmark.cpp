#include "modules/synths/ported/DX10SynthModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <vector>

namespace
{
    // One 128-frame block at 48 kHz through the node with eight held notes (a bend for each every block), on the
    // program given as the argument.
    void DX10Block (benchmark::State& state)
    {
        constexpr int host = 5;
        CabledModuleAPI api { host };
        DX10Processor processor (api, host, LoadData {});
        processor.PrepareModule (48000, 128);
        processor.GetSynth().ChooseProgram ((int32_t) state.range (0));
        // Decay off, so that the eight voices sound for the whole run.
        api.SetParameterValue (host, 1, 1.0f);
        AudioBlock block (AudioBlock::stereo, 128);
        block.GetStereo();

        std::vector<NoteRow> rows;
        for (int32_t n = 0; n < 8; ++n)
            rows.push_back ({ 0, 3001 + n, 1, n % 6, 48 + 3 * n, 48.0f + 3.0f * (float) n + 0.1f, 0.5f, 100.0f });
        SkelmorFrame frame = ScriptedFrame (rows, 0);
        bool extra = false;
        HopTimer timer;
        for (auto _ : state)
        {
            SkelmorFrame in = frame;
            timer.Time ([&] { processor.ProcessBlock (block, &in, &extra); });
            for (int32_t v = 0; v < frame.count; ++v)
                ++frame.voices[v].age;
        }
        timer.Report (state);
    }
}

BENCHMARK (DX10Block)->Arg (0)->Arg (13);
