#include "modules/effects/sustainer/SustainVeskUnit.h"

#include "bench/support/HopTimer.h"
#include "tests/support/StringFrameGenerator.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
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
        for (auto _ : state)
        {
            // Wrapping round is a position jump, which starts every string over.
            input.SetPlane (&frames[next]);
            next = (next + 1) % frames.size();
            timer.Time ([&] { unit->Run (input, settings, output); });
        }
        timer.Report (state);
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
}

BENCHMARK (SustainEngineWorstCapture)->Iterations (30000);
BENCHMARK (SustainRefilterLargestGrain);
