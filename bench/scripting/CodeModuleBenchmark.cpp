#include "bench/support/HopTimer.h"
#include "modules/scripting/CodeModule.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

// The note hold with eight voices: four still sounding at the input and four released and held, each block.
static void HoldEightVoices (benchmark::State& state)
{
    CabledModuleAPI api { 5 };
    CodeProcessor processor (api, 5, LoadData {});
    CodeModule& code = processor.GetCode();
    code.Prepare (false, 48000, 128);
    SkelmorFrame frame;
    frame.count = 8;
    for (int32_t v = 0; v < frame.count; ++v)
        InitVoice (frame.voices[v], 1001 + v, 40 + 3 * v, false, v % 6, 40.0f + 3.0f * (float) v, 900.0f, 0.5f);
    code.ProcessNotes (&frame);
    // Held as a chord, the released voices outlast the run.
    code.kind.store (CodeModule::holdChord);
    api.SetParameterValue (0, CodeModule::switchParameter, 1.0f);
    for (int32_t v = 0; v < frame.count; ++v)
        ++frame.voices[v].age;
    frame.count = 4;
    HopTimer timer;
    for (auto _ : state)
        timer.Time ([&] { benchmark::DoNotOptimize (code.ProcessNotes (&frame)); });
    timer.Report (state);
    state.counters["held"] = code.ProcessNotes (&frame)->count;
}
BENCHMARK (HoldEightVoices)->Iterations (100000);
