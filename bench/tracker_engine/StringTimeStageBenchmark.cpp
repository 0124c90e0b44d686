#include "bench/support/StageHops.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/stages/stringtime/StringTimeStream.h"

#include <memory>
#include <vector>

namespace
{
    constexpr double kSeconds = 6.0;

    struct Scene
    {
        std::vector<float> audio;
        std::vector<ScriptedNote> script;
    };

    // Three low notes (40, 45, 50) under their octaves, plucked every 600 ms. The inner stages keep the low notes'
    // keys but report each octave anew every six hops, so that every low note is analysed in every hop: the most
    // the stage ever does.
    Scene LowNotesUnderRestartedOctaves (int32_t rate)
    {
        PluckedGuitar guitar (rate, 9);
        for (double onset = 0.05; onset + 0.6 < kSeconds; onset += 0.6)
            guitar.Strum (onset, { 0, 0, 0, -1, -1, -1 }, 0.01, 0.6);
        PluckedNote octave;
        octave.duration = kSeconds;
        for (const auto& [pitch, string] : { std::pair { 52.0, 3 }, std::pair { 57.0, 4 }, std::pair { 62.0, 5 } })
        {
            octave.onset = 0.05;
            octave.pitch = pitch;
            octave.string = string;
            guitar.Add (octave);
        }
        Scene scene;
        const int32_t last = static_cast<int32_t> (kSeconds * rate / 128.0);
        for (const float low : { 40.0f, 45.0f, 50.0f })
            scene.script.push_back ({ 4, last, low });
        for (int32_t first = 4; first < last; first += 6)
            for (const float high : { 52.0f, 57.0f, 62.0f })
                scene.script.push_back ({ first, first + 5, high });
        scene.audio = guitar.Play (kSeconds).mono;
        return scene;
    }
}

// One hop of the string timing stage around a scripted inner engine with six notes.
static void StringTimeStageHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto scene = LowNotesUnderRestartedOctaves (rate);
    stringtime::Stream stage ({}, rate, std::make_unique<ScriptedTrackerEngine> (scene.script));
    RunStageHops (state, stage, scene.audio);
}
BENCHMARK (StringTimeStageHop)->ArgNames ({ "rate" })->Arg (44100)->Arg (48000);

// Building the stage: the string timing model for every key, and the odd-partial analysis beside it.
static void StringTimeStageConstruction (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    size_t floats = 0;
    for (auto _ : state)
    {
        const stringtime::StringTimingFilter filter (rate, 48);
        floats = filter.Model().Floats();
        benchmark::DoNotOptimize (floats);
    }
    state.counters["model_megabytes"] = static_cast<double> (floats * sizeof (float)) / (1024.0 * 1024.0);
}
BENCHMARK (StringTimeStageConstruction)->ArgNames ({ "rate" })->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
