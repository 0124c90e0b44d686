#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "shell/engine/SkelmorEngine.h"
#include "tests/bass_tracker/TestBassModule.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/tracker_modules/TavrelTestAPI.h"

#include <memory>
#include <vector>

namespace
{
    // A bass line from E1 up two octaves, a note every 0.3 s, ringing into the next.
    std::vector<float> BassLine (int rate)
    {
        PluckedGuitar bass (rate, 9);
        for (int i = 0; i < 24; ++i)
        {
            PluckedNote note;
            note.onset = 0.05 + 0.3 * i;
            note.duration = 0.5;
            note.pitch = 28 + i;
            note.string = i % 2;
            bass.Add (note);
        }
        auto played = bass.Play (7.5);
        NoiseBeds::NormalisePeak (played.mono, -6.0);
        return played.mono;
    }
}

// One 128-sample hop of the bass tracker module (gain and meter, both resonator banks, template curves, candidates,
// decisions and voices) on a plucked bass line, duophonic, lowest note E1.
static void BassTrackerHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = BassLine (rate);
    TavrelTestAPI api;
    SkelmorEngine engine;
    auto module = std::make_unique<TestBassModule> (api, engine);
    module->Configure (rate);
    AudioBlock block (AudioBlock::none, 128);
    block.SetChannelCount (1);
    block.monoPlane->count = 128;
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        std::copy (samples.begin() + (long) position, samples.begin() + (long) position + 128, block.monoPlane->samples);
        timer.Time ([&] { benchmark::DoNotOptimize (module->AnalyseHop128 (block)); });
        position += 128;
        if (position + 128 > samples.size())
            position = 0;
    }
    timer.Report (state);
}
BENCHMARK (BassTrackerHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// The banks alone: one hop through the narrow and the wide bank and their read-out.
static void BassTrackerBanks (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = BassLine (rate);
    auto analysis = std::make_unique<Level1Analysis>();
    analysis->BuildResonatorBanks (28, rate);
    std::vector<float> input (samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        input[i] = 100.0f * samples[i];
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { analysis->UpdateSpectra (input.data() + position, 128); });
        benchmark::DoNotOptimize (analysis->wideSpectrum[40]);
        position += 128;
        if (position + 128 > input.size())
            position = 0;
    }
    timer.Report (state);
}
BENCHMARK (BassTrackerBanks)->ArgName ("rate")->Arg (44100);
