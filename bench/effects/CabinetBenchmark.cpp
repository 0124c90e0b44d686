/*
 * Measures two costs of the cabinet: how many candidates a seed search gets through, and how long
 * one block takes in the node. The search runs for a fixed time, so its result is a count per
 * second and not a duration. The block benchmark prepares the processor, then refills a stereo
 * block with a sine in each pass and times ProcessBlock alone.
 */
#include "modules/effects/cabinet/CabinetResponse.h"
#include "modules/effects/cabinet/ConvolverModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <atomic>
#include <cmath>

namespace
{
    constexpr int cabinetHost = 8;

    // Reports a fixed audio format to the node. The values must stay equal to those given to
    // PrepareModule below, or the node would be told two different formats.
    class CabinetEngineAPI : public CabledModuleAPI
    {
    public:
        CabinetEngineAPI() : CabledModuleAPI (cabinetHost) {}
        bool GetAudioFormat (int& rate, int& block) override
        {
            rate = 44100;
            block = 128;
            return true;
        }
    };

    // "Evolve Similar": candidates measured per second of a 0.25 s search.
    void CabinetSearchCandidates (benchmark::State& state)
    {
        juce::AudioBuffer<float> liked;
        CabinetResponse::Generate (CabinetResponse::kDefaultSeed, liked);
        juce::AudioBuffer<float> response;
        std::atomic<bool> stop { false };
        // A fixed seed gives each run of the benchmark the same random sequence to start from.
        juce::Random random (1);
        int total = 0;
        for (auto _ : state)
        {
            int evaluated = 0;
            CabinetResponse::Curve curve {};
            benchmark::DoNotOptimize (CabinetResponse::FindSimilarSeed (curve, response, random, 0.25, stop, evaluated));
            total += evaluated;
        }
        // A rate counter is divided by the elapsed time, which is wall time because of
        // UseRealTime. Four searches of 0.25 s last about one second, so a total of 400 would show
        // as roughly 400 per second.
        state.counters["candidates_per_second"] = benchmark::Counter (total, benchmark::Counter::kIsRate);
    }

    // One stereo 128-frame block through the Cabinet node with the default cabinet.
    void CabinetStereoBlock (benchmark::State& state)
    {
        CabinetEngineAPI api;
        CabinetProcessor processor (api, cabinetHost, LoadData {});
        processor.PrepareModule (44100, 128);
        AudioBlock block (AudioBlock::stereo, 128);
        SkelmorFrame frame;
        bool extra = false;
        float phase = 0.0f;
        HopTimer timer;
        for (auto _ : state)
        {
            for (int i = 0; i < 128; ++i, phase += 0.06f)
                block.GetStereo()->left[i] = block.GetStereo()->right[i] = 0.3f * std::sin (phase);
            timer.Time ([&] { processor.ProcessBlock (block, &frame, &extra); });
        }
        timer.Report (state);
    }
}

BENCHMARK (CabinetSearchCandidates)->Iterations (4)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (CabinetStereoBlock)->Iterations (20000)->Unit (benchmark::kMicrosecond);
