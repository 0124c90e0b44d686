/*
 * Measures the cost of one AnalyseHop call over synthetic guitar audio, and separately the cost of
 * building the analysis.
 */
#include "bench/support/HopTimer.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tracker_engine/stages/pluckmotion/MotionAnalysis.h"

#include <vector>

// One motion analysis of a plucked low note under its octave with every hypothesis kind asked for (20 splits × 4
// kinds), after the hop's samples were pushed; the pushing is not timed.
static void MotionAnalysisHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto note = static_cast<int32_t> (state.range (1));
    PluckedGuitar guitar (rate, 2);
    // Six rounds, at 0.05 s to 2.55 s, each adding the octave 0.2 s after the low note.
    for (double onset = 0.05; onset < 3.0; onset += 0.5)
    {
        guitar.Add ({ onset, 0.5, 1, static_cast<double> (note) });
        guitar.Add ({ onset + 0.2, 0.3, 3, static_cast<double> (note + 12) });
    }
    const auto audio = guitar.Play (3.0).mono;
    pluckmotion::MotionAnalysis analysis (rate);
    TrackerFrame frame;
    frame.count = 2;
    frame.notes[0] = { 1, static_cast<float> (note), 440.0f * std::exp2 ((note - 69) / 12.0f) };
    // The octave's own pitch is note + 12, hence note - 57 here: note 40 gives about 82.4 Hz and
    // 164.8 Hz.
    frame.notes[1] = { 2, static_cast<float> (note + 12), 440.0f * std::exp2 ((note - 57) / 12.0f) };
    size_t position = 0;
    float sum = 0.0f;
    HopTimer timer;
    for (auto _ : state)
    {
        // A run can outlast the 3 s of audio, so the analysis is reset together with the rewind to
        // the first sample.
        if (position + 128 > audio.size())
        {
            analysis.Reset();
            position = 0;
        }
        for (size_t i = 0; i < 128; ++i)
            analysis.PushSample (audio[position + i]);
        position += 128;
        // Read after the push, so the frame's time counts decimated samples, unlike position,
        // which counts input samples.
        frame.header = analysis.Decimated().Count();
        // Summing a result field gives each call a use, which DoNotOptimize below keeps alive.
        timer.Time ([&] { sum += analysis.AnalyseHop (note, frame, 15)[0].advantageNewest; });
    }
    benchmark::DoNotOptimize (sum);
    timer.Report (state);
}
BENCHMARK (MotionAnalysisHop)->ArgNames ({ "rate", "note" })->ArgsProduct ({ { 44100, 48000 }, { 40, 52 } });

static void MotionAnalysisConstruction (benchmark::State& state)
{
    for (auto _ : state)
    {
        // A local object, so each timed iteration includes its destruction too.
        pluckmotion::MotionAnalysis analysis (static_cast<int32_t> (state.range (0)));
        benchmark::DoNotOptimize (&analysis);
    }
}
BENCHMARK (MotionAnalysisConstruction)->ArgNames ({ "rate" })->Arg (44100)->Unit (benchmark::kMillisecond);
