#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/hex_tracker/HexRecordings.h"
#include "tests/hex_tracker/HexTestAPI.h"
#include "trackers/hex/HexTracker2Module.h"
#include "trackers/hex/HexTrackerModule.h"

#include <algorithm>
#include <memory>

namespace
{
    constexpr int kHop = 256;

    float* Channel (MultiChannelBuffer& buffer, int channel)
    {
        auto& pair = buffer.pairs[channel / 2];
        return channel % 2 == 0 ? pair.left : pair.right;
    }

    // All six strings sounding: an E major chord let ring for four seconds, strummed again every second.
    HexRecordings::Recording SixStrings (int rate)
    {
        PluckedGuitar guitar (rate, 17);
        for (int strum = 0; strum < 4; ++strum)
            guitar.Strum (0.05 + strum, { 0, 2, 2, 1, 0, 0 }, 0.01, 1.0, 0.6f + 0.1f * (float) strum, strum % 2 == 1);
        return HexRecordings::FromGuitar (guitar, 4.0, rate, 3);
    }
}

// One 256-sample hop of the hexaphonic tracker with all six strings sounding: six string trackers, the candidates'
// harmonic tests against all six spectra, and the merge. The hop budget is 256 samples: 5.8 ms at 44.1 kHz.
static void HexHop (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    const auto recording = SixStrings (rate);
    HexTestAPI api;
    NoDedicatedInput input;
    auto module = std::make_unique<HexTrackerModule> (api, input, LoadData {});
    module->Configure (rate);
    AudioBlock block (AudioBlock::eightChannels, kHop);
    auto& plane = *block.EightChannelPlane();
    const size_t length = recording.channels.front().size();
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        if (position + kHop > length)
            position = 0;
        for (int c = 0; c < 8; ++c)
            std::copy_n (recording.channels[(size_t) c].begin() + (std::ptrdiff_t) position, kHop, Channel (plane, c));
        position += kHop;
        timer.Time ([&] { benchmark::DoNotOptimize (module->AnalyseHop256 (block)); });
    }
    timer.Report (state);
    state.counters["voices"] = module->MergedFrame().count;
}
BENCHMARK (HexHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// One 128-sample hop of the fast hexaphonic tracker with all six strings sounding: six fast cores, the comb scores of
// each string's voices and the string checks. The hop budget is 128 samples: 2.9 ms at 44.1 kHz, 2.67 ms at 48 kHz.
static void FlashHexHop (benchmark::State& state)
{
    constexpr int hop = HexTracker2Module::hopLength;
    const int rate = static_cast<int> (state.range (0));
    const auto recording = SixStrings (rate);
    HexTestAPI api;
    NoDedicatedInput input;
    auto module = std::make_unique<HexTracker2Module> (api, input);
    module->Configure (rate);
    AudioBlock block (AudioBlock::eightChannels, hop);
    auto& plane = *block.EightChannelPlane();
    const size_t length = recording.channels.front().size();
    size_t position = 0;
    int voices = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        if (position + hop > length)
            position = 0;
        for (int c = 0; c < 8; ++c)
            std::copy_n (recording.channels[(size_t) c].begin() + (std::ptrdiff_t) position, hop, Channel (plane, c));
        position += hop;
        timer.Time ([&] { benchmark::DoNotOptimize (module->AnalyseHop128 (block)); });
        voices = std::max (voices, module->MergedFrame().count);
    }
    timer.Report (state);
    state.counters["most voices"] = voices;
}
BENCHMARK (FlashHexHop)->ArgName ("rate")->Arg (44100)->Arg (48000);
