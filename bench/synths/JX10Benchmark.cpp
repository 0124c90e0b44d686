#include "modules/synths/ported/JX10SynthModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <vector>

namespace
{
    // One 128-frame block at 48 kHz through the node with eight held notes, each bending on its own channel, on the
    // program given as the argument.
    void JX10Block (benchmark::State& state)
    {
        constexpr int host = 5;
        CabledModuleAPI api { host };
        JX10Processor processor (api, host, LoadData {});
        processor.PrepareModule (48000, 128);
        processor.GetSynth().ChooseProgram ((int32_t) state.range (0));
        // Sustain full, so that the eight voices sound for the whole run.
        api.SetParameterValue (host, 17, 1.0f);
        AudioBlock block (AudioBlock::stereo, 128);
        block.GetStereo();

        // Two frames a tenth of a semitone apart, taken in turn, so that every block brings new bends.
        SkelmorFrame frames[2];
        for (int32_t f = 0; f < 2; ++f)
        {
            std::vector<NoteRow> rows;
            for (int32_t n = 0; n < 8; ++n)
                rows.push_back ({ 0, 3001 + n, 1, n % 6, 48 + 3 * n, 48.0f + 3.0f * (float) n + 0.1f * (float) f, 0.5f,
                                  100.0f });
            frames[f] = ScriptedFrame (rows, 0);
        }
        bool extra = false;
        HopTimer timer;
        int32_t blocks = 0;
        for (auto _ : state)
        {
            SkelmorFrame in = frames[blocks % 2];
            for (int32_t v = 0; v < in.count; ++v)
                in.voices[v].age = 1 + blocks;
            timer.Time ([&] { processor.ProcessBlock (block, &in, &extra); });
            ++blocks;
        }
        timer.Report (state);
    }
}

BENCHMARK (JX10Block)->Arg (0)->Arg (26);
