#include "bench/support/StageHops.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/stages/uppermotion/UpperMotionStream.h"

#include <memory>
#include <vector>

// One hop of the upper motion stage around a scripted inner engine with six notes, all of them low enough to be
// analysed (six distinct pitches 40..66 at most): the decimation, two windowed transforms per pitch and the
// confirmation.
static void UpperMotionStageHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    constexpr double seconds = 6.0;
    PluckedGuitar guitar (rate, 8);
    std::vector<ScriptedNote> script;
    const std::array<double, 6> pitches { 40.0, 45.0, 50.0, 55.0, 59.0, 64.0 };
    for (double onset = 0.05; onset + 0.5 < seconds; onset += 0.5)
        guitar.Strum (onset, { 0, 0, 0, 0, 0, 0 }, 0.01, 0.5);
    for (const double pitch : pitches)
        script.push_back ({ 4, static_cast<int32_t> (seconds * rate / 128.0), static_cast<float> (pitch) });
    const auto audio = guitar.Play (seconds).mono;
    uppermotion::Stream stage (3, rate, std::make_unique<ScriptedTrackerEngine> (script));
    RunStageHops (state, stage, audio);
}
BENCHMARK (UpperMotionStageHop)->ArgNames ({ "rate" })->Arg (44100)->Arg (48000);
