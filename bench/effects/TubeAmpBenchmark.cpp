/*
 * Measures the tube amp at three drive settings on a tone of changing level. Each pass fills a
 * stereo block, then times ProcessBlock alone. After the loop the amp's running totals are turned
 * into a mean solver effort per sample, which helps explain differences in time between the
 * settings.
 */
#include "modules/effects/tubeamp/PreAmpModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <cmath>

namespace
{
    constexpr int tubeAmpHost = 8;

    // One stereo 128-frame block of a guitar-level tone through the Tube Amp at the given DRIVE (percent); also the
    // triodes' mean Newton iterations per sample.
    void TubeAmpStereoBlock (benchmark::State& state)
    {
        CabledModuleAPI api (tubeAmpHost);
        TubeAmpProcessor processor (api, tubeAmpHost, LoadData {});
        processor.PrepareModule (48000, 128);
        auto& amp = processor.GetPreAmp();
        amp.SetParameterValue (PreAmpModule::driveParameter, static_cast<float> (state.range (0)) / 100.0f);
        AudioBlock block (AudioBlock::stereo, 128);
        SkelmorFrame frame;
        bool extra = false;
        float phase = 0.0f;
        HopTimer timer;
        for (auto _ : state)
        {
            auto* stereo = block.GetStereo();
            // The second sine moves the peak level slowly between 0.06 and 0.3, so the amp is
            // measured at quiet and loud input. The tone itself is about 439 Hz.
            for (int i = 0; i < 128; ++i, phase += 0.0575f)
                stereo->left[i] = stereo->right[i] = 0.3f * std::sin (phase) * (0.6f + 0.4f * std::sin (0.001f * phase));
            timer.Time ([&] { processor.ProcessBlock (block, &frame, &extra); });
        }
        timer.Report (state);
        // The lower bound of 1 avoids a division by zero when no samples have been counted.
        state.counters["newton_iterations_per_sample"] = static_cast<double> (amp.TriodeIterations())
                                                         / static_cast<double> (std::max<int64_t> (1, amp.TriodeSamples()));
    }
}

BENCHMARK (TubeAmpStereoBlock)->Arg (0)->Arg (50)->Arg (100)->Iterations (20000)->Unit (benchmark::kMicrosecond);
