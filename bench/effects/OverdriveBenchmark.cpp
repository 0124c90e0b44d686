/*
 * Measures the overdrive node in mono, stereo and eight-channel layouts. The same sine sample goes
 * to each channel in use, so the runs differ in layout and channel count but not in signal. Input
 * is written before the timer starts, and only ProcessBlock is timed.
 */
#include "modules/effects/overdrive/OverdriveModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <cmath>

namespace
{
    // One 128-frame block at 48 kHz through the node at DRIVE 20 dB; the argument is the layout code.
    void OverdriveBlock (benchmark::State& state)
    {
        constexpr int host = 5;
        CabledModuleAPI api { host };
        OverdriveProcessor processor (api, host, LoadData {});
        processor.PrepareModule (48000, 128);
        api.SetParameterValue (host, OverdriveModule::driveParameter, 0.5f);
        AudioBlock block ((int32_t) state.range (0), 128);
        // The eight-channel plane is fetched for every layout, because the loop's last branch
        // writes through this pointer.
        auto* eight = block.EightChannelPlane();
        for (auto& pair : eight->pairs)
            pair.count = 128;
        SkelmorFrame frame;
        bool extra = false;
        float phase = 0.0f;
        HopTimer timer;
        for (auto _ : state)
        {
            // Read from the block in each pass and not from the argument, so the input goes to the
            // plane that fits the block's present layout.
            const int channels = AudioBlock::ChannelCount (block.layout);
            for (int i = 0; i < 128; ++i, phase += 0.06f)
            {
                const float x = 0.3f * std::sin (phase);
                if (channels == 1)
                    block.GetMono()->samples[i] = x;
                else if (channels == 2)
                    block.GetStereo()->left[i] = block.GetStereo()->right[i] = x;
                else
                    for (auto& pair : eight->pairs)
                        pair.left[i] = pair.right[i] = x;
            }
            timer.Time ([&] { processor.ProcessBlock (block, &frame, &extra); });
        }
        timer.Report (state);
    }
}

BENCHMARK (OverdriveBlock)->Arg (AudioBlock::mono)->Arg (AudioBlock::stereo)->Arg (AudioBlock::eightChannels);
