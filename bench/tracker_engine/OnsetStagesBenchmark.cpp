#include "bench/support/StageHops.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/stages/attack/AttackStream.h"
#include "tracker_engine/stages/oddpartial/OddPartialStream.h"
#include "tracker_engine/stages/sustain/SustainStream.h"

#include <malloc.h>

#include <array>
#include <memory>
#include <vector>

namespace
{
    constexpr double kSeconds = 8.0;

    struct Scene
    {
        std::vector<float> audio;
        std::vector<ScriptedNote> script;
    };

    int32_t HopOf (double seconds, int32_t rate) { return static_cast<int32_t> (seconds * rate / 128.0); }

    // An open E chord strummed every 400 ms; the inner stages restart all six notes at each strum, so every hop of a
    // strum brings six re-attacks (each measured twice by the attack analysis) and six watched repick keys.
    Scene Strums (int32_t rate)
    {
        PluckedGuitar guitar (rate, 3);
        Scene scene;
        const std::array<int, 6> frets { 0, 2, 2, 1, 0, 0 };
        for (int k = 0; 0.1 + 0.4 * (k + 1) < kSeconds; ++k)
        {
            guitar.Strum (0.1 + 0.4 * k, frets, 0.012, 0.4);
            for (int s = 0; s < 6; ++s)
                scene.script.push_back ({ HopOf (0.12 + 0.4 * k, rate), HopOf (0.12 + 0.4 * (k + 1), rate) - 1,
                                          static_cast<float> (PluckedGuitar::kStandardTuning[static_cast<size_t> (s)]
                                                              + frets[static_cast<size_t> (s)]) });
        }
        scene.audio = guitar.Play (kSeconds).mono;
        return scene;
    }
}

// One hop of the sustain stage around a scripted inner engine on strums.
static void SustainStageHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto scene = Strums (rate);
    sustain::Stream stage ({}, rate, std::make_unique<ScriptedTrackerEngine> (scene.script));
    RunStageHops (state, stage, scene.audio);
}
BENCHMARK (SustainStageHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// One hop of the attack stage around a scripted inner engine on strums with six re-attacks per strum.
static void AttackStageHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto scene = Strums (rate);
    attack::Stream stage ({}, rate, std::make_unique<ScriptedTrackerEngine> (scene.script));
    RunStageHops (state, stage, scene.audio);
}
BENCHMARK (AttackStageHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// One hop of the odd-partial stage alone, around a scripted inner engine on strums (two low notes with their octave).
static void OddPartialStageHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto scene = Strums (rate);
    oddpartial::Stream stage ({}, rate, std::make_unique<ScriptedTrackerEngine> (scene.script));
    RunStageHops (state, stage, scene.audio);
}
BENCHMARK (OddPartialStageHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// The whole chain of oddpartial::Create (4, ...): odd-partial and identity stages around engine kind 0.
static void BM_Kind1Share (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto scene = Strums (rate);
    const auto engine = oddpartial::Create (4, "", rate);
    RunStageHops (state, *engine, scene.audio);
}
BENCHMARK (BM_Kind1Share)->ArgName ("rate")->Arg (44100)->Arg (48000);

// Building and destroying the odd-partial stream alone (its 27 kernel designs), with the heap it holds.
static void OddPartialStageConstruction (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    double held = 0.0;
    for (auto _ : state)
    {
        const auto before = mallinfo2().uordblks;
        auto stage = std::make_unique<oddpartial::Stream> (oddpartial::OddPartialSettings {}, rate,
                                                           std::make_unique<ScriptedTrackerEngine> (std::vector<ScriptedNote> {}));
        held = static_cast<double> (mallinfo2().uordblks - before);
        benchmark::DoNotOptimize (stage.get());
    }
    state.counters["heap_bytes"] = held;
}
BENCHMARK (OddPartialStageConstruction)->ArgName ("rate")->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
