/*
 * Measures the making of the largest room and the cost of a block through a reverb that uses it.
 * The first benchmark generates the response again in each pass. The second loads the same room by
 * its number written as text, then sends blocks at the pace of real playback and times only
 * ProcessBlock, not the waiting.
 */
#include "modules/effects/reverb/ReverbModule.h"
#include "modules/effects/reverb/RoomResponse.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace
{
    constexpr int host = 8;

    class EngineAPI : public CabledModuleAPI
    {
    public:
        EngineAPI() : CabledModuleAPI (host) {}
        bool GetAudioFormat (int& rate, int& block) override
        {
            rate = 44100;
            block = 128;
            return true;
        }
    };

    // The largest room (size byte 255, 130560 samples a channel), made off the audio thread.
    void RoomSynthesisLargest (benchmark::State& state)
    {
        juce::AudioBuffer<float> room;
        for (auto _ : state)
        {
            // All 64 bits are set, so every byte of the number is 255, the size byte included.
            GenerateRoomResponse (~uint64_t { 0 }, room);
            benchmark::DoNotOptimize (room.getReadPointer (0));
        }
    }

    // One stereo 128-frame block through the Reverb node with its longest room, paced at 44.1 kHz as in a live
    // engine so that the convolvers' workers keep up.
    void ReverbStereoBlockLongestRoom (benchmark::State& state)
    {
        EngineAPI api;
        ReverbProcessor processor (api, host, LoadData {});
        processor.PrepareModule (44100, 128);
        processor.GetReverb().LoadFile (std::to_string (~uint64_t { 0 }));
        AudioBlock block (AudioBlock::stereo, 128);
        SkelmorFrame frame;
        bool extra = false;
        float phase = 0.0f;
        // About 2.9 ms. The LL suffix makes the product 64-bit; 128 billion would overflow 32
        // bits.
        const auto period = std::chrono::nanoseconds (128LL * 1000000000LL / 44100);
        auto next = std::chrono::steady_clock::now();
        HopTimer timer;
        for (auto _ : state)
        {
            for (int i = 0; i < 128; ++i, phase += 0.06f)
                block.GetStereo()->left[i] = block.GetStereo()->right[i] = 0.3f * std::sin (phase);
            timer.Time ([&] { processor.ProcessBlock (block, &frame, &extra); });
            // The deadline advances from the previous deadline, not from the current time, so
            // processing time and late wake-ups do not add up to a slower pace.
            next += period;
            std::this_thread::sleep_until (next);
        }
        timer.Report (state);
    }
}

BENCHMARK (RoomSynthesisLargest)->Unit (benchmark::kMillisecond);
// 1500 paced blocks last about 4.4 s. The library's own time per pass includes the sleep; the cost
// of the block itself is what the timer reports.
BENCHMARK (ReverbStereoBlockLongestRoom)->Iterations (1500)->UseRealTime()->Unit (benchmark::kMicrosecond);
