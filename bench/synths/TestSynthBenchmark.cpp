/*
 * Times the strings synth two ways: building its processor, and running it over a scripted frame
 * of eight notes. The block benchmark keeps one master frame, gives the processor a copy for each
 * block, then ages and bends the master's voices outside the timed call. HopTimer collects the
 * block times and reports them once the loop ends.
 */
#include "modules/synths/generator/StringsModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <vector>

namespace
{
    constexpr int host = 5;

    // Building the 64 wavetables: what making the module costs the thread that makes it.
    void TestSynthConstruction (benchmark::State& state)
    {
        CabledModuleAPI api { host };
        for (auto _ : state)
        {
            StringsProcessor processor (api, host);
            benchmark::DoNotOptimize (processor.GetSynth().Table (69));
        }
    }

    // One 128-frame block at 48 kHz with eight held notes, their pitches moving a little every block.
    void TestSynthBlock (benchmark::State& state)
    {
        CabledModuleAPI api { host };
        StringsProcessor processor (api, host);
        processor.PrepareModule (48000, 128);
        AudioBlock block (AudioBlock::stereo, 128);
        block.GetStereo();

        std::vector<NoteRow> rows;
        for (int32_t n = 0; n < 8; ++n)
            rows.push_back ({ 0, 3001 + n, 1, n % 6, 40 + 4 * n, 40.0f + 4.0f * (float) n, 0.5f, 100.0f });
        SkelmorFrame frame = ScriptedFrame (rows, 0);
        bool extra = false;
        HopTimer timer;
        for (auto _ : state)
        {
            // ProcessBlock gets a non-const pointer, so it works on a copy and the master frame
            // changes only in the loop below.
            SkelmorFrame in = frame;
            timer.Time ([&] { processor.ProcessBlock (block, &in, &extra); });
            for (int32_t v = 0; v < frame.count; ++v)
            {
                auto& voice = frame.voices[v];
                ++voice.age;
                // Ten blocks up and ten down in steps of 0.01, written in place at the current
                // head, so each pitch wanders by about 0.1 and comes back every 20 blocks.
                voice.pitch[voice.pitchHead] += (voice.age % 20 < 10 ? 0.01f : -0.01f);
            }
        }
        timer.Report (state);
    }
}

BENCHMARK (TestSynthConstruction)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (TestSynthBlock);
