/*
 * Times a tracker module block by block on four seconds of mono signal made before the loop. Each
 * pass refills one block, times only the Process call and moves on 128 samples. The module is
 * prepared once, so whatever state it keeps carries over between blocks and across the wrap to the
 * start.
 */
#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "trackers/flash/Tavrel31Module.h"

#include <memory>
#include <vector>

namespace
{
    // Kind 0 is silence and 2 pink noise; any other value falls through to the plucked line.
    std::vector<float> Input (int kind, int rate)
    {
        const double seconds = 4.0;
        if (kind == 0)
            return std::vector<float> ((size_t) (seconds * rate), 0.0f);
        if (kind == 2)
            return NoiseBeds::PinkNoise (rate, seconds, -30.0, 11);
        PluckedGuitar guitar (rate, 4);
        // Notes start 0.4 s apart and last 0.38 s, leaving 20 ms between them; the tenth starts at
        // 3.65 s, so its end at 4.03 s lies beyond the signal.
        for (int i = 0; i < 10; ++i)
        {
            PluckedNote note;
            note.onset = 0.05 + 0.4 * i;
            note.duration = 0.38;
            note.pitch = 50 + 2 * i;
            note.string = 3;
            guitar.Add (note);
        }
        auto played = guitar.Play (seconds);
        NoiseBeds::NormalisePeak (played.mono, -6.0);
        return played.mono;
    }
}

// One 128-sample block through the "Tavrel 3.1" module on the audio thread (both 256-band banks, the 4096-point
// transform, salience, candidates, decisions and voices): on silence, a plucked note line and pink noise.
static void FlashTrackerBlock (benchmark::State& state)
{
    const auto kind = static_cast<int> (state.range (0));
    const auto rate = static_cast<int32_t> (state.range (1));
    const auto samples = Input (kind, rate);
    TavrelTestAPI api;
    api.inputGain = 0.0f;
    api.inputGate = 0.14f;
    auto module = std::make_unique<Tavrel31Module> (api);
    module->Prepare (false, rate, 128);
    AudioBlock block (AudioBlock::none, 128);
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        block.SetChannelCount (1);
        std::copy (samples.begin() + (long) position, samples.begin() + (long) position + 128, block.monoPlane->samples);
        block.monoPlane->count = 128;
        timer.Time ([&] { benchmark::DoNotOptimize (module->Process (&block, nullptr, nullptr)); });
        position += 128;
        // Keeps the next copy inside the signal: silence at 44100 has 176400 samples, so after
        // 1378 blocks the last 16 are skipped.
        if (position + 128 > samples.size())
            position = 0;
    }
    timer.Report (state);
}
BENCHMARK (FlashTrackerBlock)->ArgNames ({ "input", "rate" })->Args ({ 0, 44100 })->Args ({ 1, 44100 })->Args ({ 2, 44100 })->Args ({ 1, 48000 });
