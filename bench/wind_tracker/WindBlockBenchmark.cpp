#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/wind_tracker/WindPhrases.h"
#include "tools/track_offline/OfflineModuleAPI.h"
#include "trackers/wind/Flosk3Module.h"
#include "trackers/wind/Tavrel32Core.h"

#include <memory>
#include <vector>

namespace
{
    // Kind 0 silence, 1 a synthetic saxophone playing a slurred line, 2 pink noise.
    std::vector<float> Input (int kind, int rate)
    {
        const double seconds = 4.0;
        if (kind == 0)
            return std::vector<float> ((size_t) (seconds * rate), 0.0f);
        if (kind == 2)
            return NoiseBeds::PinkNoise (rate, seconds, -30.0, 11);
        std::vector<WindPhrases::Note> line;
        for (int i = 0; i < 12; ++i)
            line.push_back ({ 45 + (i * 5) % 19, 0.3, i % 4 == 3 });
        return WindPhrases::Play (WindPhrases::Instrument::saxophone, { line }, rate, 9).mono;
    }

    std::unique_ptr<Tavrel32Core> TunedCore (ModuleAPI& api, int rate, int lowestNote)
    {
        auto core = std::make_unique<Tavrel32Core> (api, Flosk3Module::initialLowestFrequency);
        core->gateThreshold.store (0.14f);
        core->sampleRate = rate;
        core->SetLowestNote (lowestNote);
        return core;
    }
}

// One 128-sample block through the core as the wind tracker runs it (four Welch transforms of 4096 or 8192 points,
// salience, peak lists, tracks and voices), at the lowest notes E1 (8192-point transforms) and E2.
static void WindCoreBlock (benchmark::State& state)
{
    const auto kind = static_cast<int> (state.range (0));
    const auto lowestNote = static_cast<int> (state.range (1));
    const int rate = 44100;
    const auto samples = Input (kind, rate);
    OfflineModuleAPI api;
    auto core = TunedCore (api, rate, lowestNote);
    MonoBuffer block;
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        block.count = 128;
        std::copy (samples.begin() + (long) position, samples.begin() + (long) position + 128, block.samples);
        timer.Time ([&] { benchmark::DoNotOptimize (core->ProcessBlock (&block)); });
        position += 128;
        if (position + 128 > samples.size())
            position = 0;
    }
    timer.Report (state);
}
BENCHMARK (WindCoreBlock)->ArgNames ({ "input", "lowest" })->Args ({ 0, 28 })->Args ({ 1, 28 })->Args ({ 2, 28 })->Args ({ 1, 40 })->Args ({ 2, 40 });

// Six cores on six strings, as the fast hexaphonic tracker runs them (peak lists of three), one block each.
static void SixStringCores (benchmark::State& state)
{
    const int rate = 44100;
    const auto samples = Input (1, rate);
    OfflineModuleAPI api;
    std::vector<std::unique_ptr<Tavrel32Core>> cores;
    for (const int open : { 40, 45, 50, 55, 59, 64 })
    {
        cores.push_back (TunedCore (api, rate, open));
        cores.back()->maxPeaksPerList = 3;
        cores.back()->gateLevelScale = 0.5f;
    }
    MonoBuffer block;
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        block.count = 128;
        std::copy (samples.begin() + (long) position, samples.begin() + (long) position + 128, block.samples);
        timer.Time ([&] {
            for (auto& core : cores)
                benchmark::DoNotOptimize (core->ProcessBlock (&block));
        });
        position += 128;
        if (position + 128 > samples.size())
            position = 0;
    }
    timer.Report (state);
}
BENCHMARK (SixStringCores);
