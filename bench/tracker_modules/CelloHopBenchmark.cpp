#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/support/pluck/BowedStrings.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "trackers/cello/Pennow1Module.h"

#include <memory>
#include <vector>

// One 256-sample hop of the cello tracker module (the three spectra, the scan of 166 trial fundamentals, the
// note-set hypotheses and the voices) on a bowed double stop, a sixth held across the loop, duophonic, C2 to G6.
static void CelloTrackerHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = BowedStrings::Play ({ { 0.0, 4.0, 43, 0.5f }, { 0.0, 4.0, 52, 0.4f } }, rate, 4.0, 5).mono;
    TavrelTestAPI api;
    auto module = std::make_unique<Pennow1Module> (api, false, LoadData {});
    module->Configure (rate);
    AudioBlock block (AudioBlock::none, 256);
    block.SetChannelCount (1);
    block.count = 256;
    block.monoPlane->count = 256;
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        std::copy (samples.begin() + (long) position, samples.begin() + (long) position + 256, block.monoPlane->samples);
        timer.Time ([&] { benchmark::DoNotOptimize (module->AnalyseHop256 (block)); });
        position += 256;
        if (position + 256 > samples.size())
            position = 0;
    }
    timer.Report (state);
}
BENCHMARK (CelloTrackerHop)->ArgName ("rate")->Arg (44100)->Arg (48000);
