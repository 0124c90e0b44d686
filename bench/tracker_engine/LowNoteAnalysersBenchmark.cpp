#include "bench/support/HopTimer.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/stages/jointpick/JointPickAnalyser.h"
#include "tracker_engine/stages/lowerrange/LowerRangeEvaluator.h"

#include <memory>
#include <vector>

namespace
{
    constexpr int32_t kCycle = 24000;
    constexpr int32_t kChord[] = { 40, 45, 50, 55, 59, 64 };

    std::vector<float> RestruckChord (int32_t rate)
    {
        std::vector<HarmonicTone> tones;
        for (int32_t cycle = 0; cycle < 4; ++cycle)
            for (int32_t voice = 0; voice < 6; ++voice)
                tones.push_back ({ kChord[voice], 0.15f, static_cast<int64_t> (cycle) * kCycle + voice * 2000, 1.0f });
        return RenderHarmonicTones (tones, 4 * kCycle, rate);
    }

    TrackerFrame ChordFrame (uint64_t header)
    {
        TrackerFrame frame;
        frame.header = header;
        frame.count = 6;
        for (int32_t i = 0; i < 6; ++i)
            frame.notes[i] = { static_cast<uint64_t> (i + 1), static_cast<float> (kChord[i]), 0.0f };
        return frame;
    }
}

// One hop of the joint pick analyser: 128 samples, the hop's three transforms and probes, then a pair evaluation for
// each of the chord's four low notes.
static void JointPickHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = RestruckChord (rate);
    auto analyser = std::make_unique<jointpick::JointPickAnalyser> (rate);
    size_t position = 0;
    uint64_t header = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        header += 128;
        const TrackerFrame frame = ChordFrame (header);
        timer.Time ([&] {
            analyser->PushBlock (samples.data() + position, 128);
            analyser->AnalyseHop();
            for (int32_t i = 0; i < 4; ++i)
                benchmark::DoNotOptimize (analyser->EvaluatePair (kChord[i], frame));
        });
        position = (position + 128) % (samples.size() - 128);
    }
    timer.Report (state);
}
BENCHMARK (JointPickHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// 128 samples through the lower range analyser (a 2-ms step with three transforms falls in most hops), then an
// evaluation of each of the chord's four low notes at ten onset ages, as the stage asks at most.
static void LowerRangeHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = RestruckChord (rate);
    auto evaluator = std::make_unique<lowerrange::LowerRangeEvaluator> (rate);
    constexpr float weights[5] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    size_t position = 0;
    uint64_t header = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        header += 128;
        timer.Time ([&] {
            for (size_t i = 0; i < 128; ++i)
                evaluator->Analyser().PushSample (samples[position + i]);
            for (int32_t i = 0; i < 4; ++i)
                for (int32_t hopsAgo = 2; hopsAgo < 12; ++hopsAgo)
                    benchmark::DoNotOptimize (evaluator->Evaluate (kChord[i], hopsAgo, header, weights));
        });
        position = (position + 128) % (samples.size() - 128);
    }
    timer.Report (state);
}
BENCHMARK (LowerRangeHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// Building both analysers, tables and transforms included.
static void LowNoteAnalysersConstruction (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    for (auto _ : state)
    {
        auto joint = std::make_unique<jointpick::JointPickAnalyser> (rate);
        auto lower = std::make_unique<lowerrange::LowerRangeEvaluator> (rate);
        benchmark::DoNotOptimize (joint.get());
        benchmark::DoNotOptimize (lower.get());
    }
}
BENCHMARK (LowNoteAnalysersConstruction)->ArgName ("rate")->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
