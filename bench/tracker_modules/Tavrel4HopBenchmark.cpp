#include "bench/support/HopTimer.h"
#include "tests/support/pluck/GuitarPhrases.h"
#include "tests/tracker_modules/Tavrel4TestSupport.h"

#include <algorithm>
#include <memory>

// One 128-sample hop of the Tavrel 4 tracker around a scripted engine that reports the given number of notes in
// every hop (each note lasting 64 hops, so voices start and end throughout): the mix, the engine call, and with
// notes the 2048-point spectrum and the conversion of each note.
static void AnalyseHop128 (benchmark::State& state)
{
    const auto notes = static_cast<int32_t> (state.range (0));
    ScriptedLibrary::Clear();
    for (int32_t cycle = 0; cycle < 1000; ++cycle)
        for (int32_t n = 0; n < notes; ++n)
            ScriptedLibrary::scripts[0].push_back ({ 64 * cycle, 64 * cycle + 63, 40.0f + 5.0f * (float) n + (float) (cycle % 3) });

    TavrelTestAPI api;
    SkelmorEngine engine;
    auto module = std::make_unique<Tavrel4Module> (api, engine, LoadData {}, ScriptedLibrary::Create);
    module->Configure (48000);

    AudioBlock hop (AudioBlock::none, 128);
    hop.SetChannelCount (1);
    int64_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        FillSine (hop, 0.2, 110.0, 48000, position);
        position += 128;
        timer.Time ([&] { benchmark::DoNotOptimize (module->AnalyseHop128 (hop)); });
    }
    timer.Report (state);
    ScriptedLibrary::Clear();
}
BENCHMARK (AnalyseHop128)->ArgName ("notes")->Arg (0)->Arg (1)->Arg (6);

// One hop of the Tavrel 4 tracker with the library's engine of the model knob's kind (0 or 1) at 48 kHz, over the
// plucked open chords strummed one after another (looped), each hop's spectrum and notes included.
static void AnalyseHop128WithTheLibrary (benchmark::State& state)
{
    const auto kind = static_cast<int> (state.range (0));
    const auto chords = GuitarPhrases::OpenChords (48000).mono;
    TavrelTestAPI api;
    SkelmorEngine engine;
    auto module = std::make_unique<Tavrel4Module> (api, engine, LoadData {}, CreateTrackerEngine);
    StoreModulationValue (api.sources[Tavrel4Module::modelParameter], (float) kind);
    module->Configure (48000);
    module->ReadKnobs (true);

    AudioBlock hop (AudioBlock::none, 128);
    hop.SetChannelCount (1);
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        if (position + 128 > chords.size())
            position = 0;
        std::copy_n (chords.begin() + (std::ptrdiff_t) position, 128, hop.monoPlane->samples);
        position += 128;
        timer.Time ([&] { benchmark::DoNotOptimize (module->AnalyseHop128 (hop)); });
    }
    timer.Report (state);
}
BENCHMARK (AnalyseHop128WithTheLibrary)->ArgName ("kind")->Arg (0)->Arg (1)->Iterations (6000);
