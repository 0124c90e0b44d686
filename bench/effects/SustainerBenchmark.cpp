#include "modules/effects/sustainer/SustainVeskUnit.h"
#include "modules/effects/sustainer/SustainerModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/notes/HalvekSustainerProcessor.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/StringFrameGenerator.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
    double ThreadSeconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + 1e-9 * (double) now.tv_nsec;
    }

    // One 128-sample block at 48 kHz through the sustain engine with six strings at 33 Hz (each grain averages five
    // periods of 1455 samples into 2910 points) and the longest capture, 150 ms: every 20 ms all six build a grain in
    // the same block, and once they fall below the threshold each refilters its grain once a period. The budget of a
    // block is 2.667 ms.
    void SustainEngineWorstCapture (benchmark::State& state)
    {
        auto unit = std::make_unique<SustainVeskUnit>();
        unit->Prepare (48000);
        SustainSettings settings;
        settings.capture = 150.0;
        settings.decay = 12.0;
        StringFrameGenerator strings (48000);
        for (int s = 0; s < 6; ++s)
            strings.Start ({ s, (uint64_t) (100 + s), 33.0 + 0.01 * s, 0.1, 24.0 });
        // Two seconds: the strings cross -36 dBFS after about 0.67 s.
        std::vector<StringBuffer> frames (750);
        for (auto& frame : frames)
            frame = strings.Next();
        size_t next = 0;
        VeskUnitFrame input, output;
        HopTimer timer;
        // The processor time of each block: on a busy machine the wall clock's tail is mostly waiting.
        std::vector<double> cpu;
        cpu.reserve (1 << 16);
        for (auto _ : state)
        {
            // Wrapping round is a position jump, which starts every string over.
            input.SetPlane (&frames[next]);
            next = (next + 1) % frames.size();
            const double start = ThreadSeconds();
            timer.Time ([&] { unit->Run (input, settings, output); });
            if (cpu.size() < cpu.capacity())
                cpu.push_back (ThreadSeconds() - start);
        }
        timer.Report (state);
        if (cpu.empty())
            return;
        std::sort (cpu.begin(), cpu.end());
        state.counters["cpu_p99_ns"] = 1e9 * cpu[(size_t) (0.99 * (double) (cpu.size() - 1))];
        state.counters["cpu_p999_ns"] = 1e9 * cpu[(size_t) (0.999 * (double) (cpu.size() - 1))];
        state.counters["cpu_max_ns"] = 1e9 * cpu.back();
    }

    // One refilter of the largest grain a slot can hold, 8192 points.
    void SustainRefilterLargestGrain (benchmark::State& state)
    {
        auto slot = std::make_unique<SustainVoiceSlot>();
        std::vector<float> scratch (SustainVoiceSlot::grainCapacity);
        const SustainContext context { 48000.0, 0.0, false, scratch.data() };
        slot->grainLength = SustainVoiceSlot::grainCapacity;
        slot->decayCoefficient = 0.05;
        for (int l = 0; l < SustainVoiceSlot::grainCapacity; ++l)
            slot->current[l] = (float) std::sin (2.0 * std::numbers::pi * l / SustainVoiceSlot::grainCapacity);
        HopTimer timer;
        for (auto _ : state)
            timer.Time ([&] { slot->Refilter (context); });
        timer.Report (state);
    }

    // One 128-frame six-string block at 44.1 kHz through the "Halvek Sustainer" node with six strings that fall
    // through the threshold and keep their notes in the frame.
    void SustainerSixStrings (benchmark::State& state)
    {
        constexpr int host = 5;
        CabledModuleAPI api { host };
        HalvekSustainerProcessor processor (api, host, LoadData {}, 0,
                                            [] (ModuleAPI& moduleApi, int32_t mode) -> SkelmorModule* {
                                                return new SustainerModule (moduleApi, mode);
                                            });
        processor.PrepareModule (44100, 128);
        StringFrameGenerator strings (44100);
        for (int s = 0; s < 6; ++s)
            strings.Start ({ s, (uint64_t) (5000 + s), 82.41 * (1.0 + 0.33 * s), 0.1, 20.0 });
        // Three seconds: the strings cross -36 dBFS after 0.8 s and sustain for the rest.
        std::vector<StringBuffer> records (1000);
        for (auto& record : records)
            record = strings.Next();
        StringBuffer plane;
        AudioBlock block;
        SkelmorFrame frame;
        bool extra = false;
        size_t next = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            plane = records[next];
            next = (next + 1) % records.size();
            block.count = 128;
            block.stringPlane = &plane;
            block.layout = AudioBlock::sixStrings;
            frame.count = 0;
            timer.Time ([&] { processor.ProcessBlock (block, &frame, &extra); });
        }
        timer.Report (state);
    }
}

BENCHMARK (SustainEngineWorstCapture)->Iterations (30000);
BENCHMARK (SustainRefilterLargestGrain);
BENCHMARK (SustainerSixStrings)->Iterations (30000);
