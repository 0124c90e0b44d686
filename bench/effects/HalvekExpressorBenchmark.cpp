/*
 * Measures the expressor node while a full set of notes is held. The setup writes one row for each
 * voice, turns the rows into a note frame and renders one second of the matching chord. The loop
 * then feeds that audio block by block together with a copy of the frame, and ages the notes after
 * each pass.
 */
#include "modules/effects/halvek/HalvekExpressorModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <cmath>
#include <vector>

namespace
{
    // One 128-frame block at 48 kHz through the "Halvek Expressor" node with sixteen held notes on sixteen keys:
    // sixteen renderers of eight bands each, the program's voice step for each and its sample step for the rest.
    void HalvekExpressorBlock (benchmark::State& state)
    {
        constexpr int host = 5;
        constexpr int rate = 48000;
        CabledModuleAPI api { host };
        HalvekExpressorProcessor processor (api, host, LoadData {});
        processor.PrepareModule (rate, 128);
        processor.GetExpressor().Program().SetParameter (ExpressorProgram::edge, 0.3);
        AudioBlock block (AudioBlock::mono, 128);
        block.GetMono();
        block.GetStereo();

        std::vector<NoteRow> rows;
        // Keys rise in steps of two from 40, and each note has its own number from 5001 up, so no
        // two rows describe the same note.
        for (int32_t n = 0; n < SkelmorFrame::voiceCapacity; ++n)
            rows.push_back ({ 0, 5001 + n, 1, n % 6, 40 + 2 * n, 40.0f + 2.0f * (float) n, 0.5f, 100.0f });
        SkelmorFrame frame = ScriptedFrame (rows, 0);
        std::vector<float> chord (rate);
        // Pitch 69 is 440 Hz, so the lowest row, 40, gives about 82.4 Hz.
        for (int32_t i = 0; i < rate; ++i)
            for (const auto& row : rows)
                chord[(size_t) i] += 0.05f * (float) std::sin (2.0 * 3.141592653589793 * 440.0
                                                               * std::pow (2.0, (row.pitch - 69.0) / 12.0) * i / rate);

        bool extra = false;
        size_t position = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            std::copy_n (chord.data() + position, 128, block.GetMono()->samples);
            // The modulus is 48000 - 128 = 47872, or 374 blocks, so a copy of 128 samples from any
            // position stays inside the chord.
            position = (position + 128) % (chord.size() - 128);
            // The node gets a copy, so whatever it writes there does not reach the next pass.
            SkelmorFrame in = frame;
            timer.Time ([&] { processor.ProcessBlock (block, &in, &extra); });
            for (int32_t v = 0; v < frame.count; ++v)
                ++frame.voices[v].age;
        }
        state.counters["renderers"] = (double) processor.GetExpressor().Renderers().size();
        timer.Report (state);
    }
}

BENCHMARK (HalvekExpressorBlock);
