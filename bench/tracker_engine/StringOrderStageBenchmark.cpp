#include "bench/support/StageHops.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/stages/stringorder/StringOrderStream.h"

#include <memory>
#include <vector>

// One hop of the string order stage around a scripted inner engine: three low notes (40, 45, 50) under their octaves,
// the low strings plucked again every 300 ms, with profile 15, which runs the onset-pair analysis on every trigger.
static void StringOrderStageHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    constexpr double seconds = 6.0;
    PluckedGuitar guitar (rate, 12);
    PluckedNote note;
    note.duration = seconds;
    for (const auto& [pitch, string] : { std::pair { 52.0, 3 }, std::pair { 57.0, 4 }, std::pair { 62.0, 5 } })
    {
        note.onset = 0.05;
        note.pitch = pitch;
        note.string = string;
        guitar.Add (note);
    }
    for (double onset = 0.05; onset + 0.3 < seconds; onset += 0.3)
        guitar.Strum (onset, { 0, 0, 0, -1, -1, -1 }, 0.01, 0.3);
    std::vector<ScriptedNote> script;
    const auto last = static_cast<int32_t> (seconds * rate / 128.0);
    for (const float pitch : { 40.0f, 45.0f, 50.0f, 52.0f, 57.0f, 62.0f })
        script.push_back ({ 4, last, pitch });
    const auto audio = guitar.Play (seconds).mono;
    stringorder::Stream stage (stringorder::SettingsForProfile (15), rate, std::make_unique<ScriptedTrackerEngine> (script));
    RunStageHops (state, stage, audio);
}
BENCHMARK (StringOrderStageHop)->ArgNames ({ "rate" })->Arg (44100)->Arg (48000);

// Building the onset analysis tables.
static void StringOrderAnalyserConstruction (benchmark::State& state)
{
    size_t floats = 0;
    for (auto _ : state)
    {
        const stringorder::StringOrderAnalyser analyser (static_cast<int32_t> (state.range (0)));
        floats = analyser.Floats();
        benchmark::DoNotOptimize (floats);
    }
    state.counters["tables_megabytes"] = static_cast<double> (floats * sizeof (float)) / 1.0e6;
}
BENCHMARK (StringOrderAnalyserConstruction)->ArgNames ({ "rate" })->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
