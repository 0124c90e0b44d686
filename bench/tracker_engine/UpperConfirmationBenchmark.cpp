#include "bench/support/HopTimer.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/stages/confirmupper/UpperConfirmCore.h"
#include "tracker_engine/stages/confirmupper/UpperGate.h"
#include "tracker_engine/stages/phasetrack/PartialPhaseAnalyser.h"
#include "tracker_engine/stages/rivalpitch/RivalPitchAnalyser.h"

#include <memory>
#include <vector>

namespace
{
    constexpr int32_t kCycle = 24000;
    constexpr int32_t kChord[] = { 40, 45, 50, 55, 59, 64 };

    // The open-string chord plucked again and again: six low notes to analyse in every hop.
    std::vector<float> RepeatedChord (int32_t rate)
    {
        std::vector<HarmonicTone> tones;
        for (int32_t cycle = 0; cycle < 8; ++cycle)
            for (int32_t voice = 0; voice < 6; ++voice)
                tones.push_back ({ kChord[voice], 0.15f, static_cast<int64_t> (cycle) * kCycle + voice * 2000, 1.0f });
        return RenderHarmonicTones (tones, 8 * kCycle, rate);
    }

    TrackerFrame ChordFrame()
    {
        TrackerFrame frame;
        frame.count = 6;
        for (int32_t i = 0; i < 6; ++i)
            frame.notes[i] = { static_cast<uint64_t> (i + 1), static_cast<float> (kChord[i]), 0.0f };
        return frame;
    }
}

// One hop of the partial phase analyser with six notes in the frame: 128 samples, then the candidates.
static void PartialPhaseHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = RepeatedChord (rate);
    auto analyser = std::make_unique<phasetrack::PartialPhaseAnalyser> (rate);
    TrackerFrame frame = ChordFrame();
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        frame.header += 128;
        uppermotion::UpperCandidateSet set;
        timer.Time ([&] {
            for (size_t i = 0; i < 128; ++i)
                analyser->PushSample (samples[position + i]);
            set = analyser->AnalyseHop (frame);
        });
        benchmark::DoNotOptimize (set);
        position = (position + 128) % (samples.size() - 128);
    }
    timer.Report (state);
}
BENCHMARK (PartialPhaseHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// The corroboration's work per hop short of its stream, at its most: the confirmation core and the gate over a
// six-note frame, a fresh gate score and the three rival analyses a confirmed candidate may ask for.
static void UpperConfirmationHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = RepeatedChord (rate);
    auto core = std::make_unique<confirmupper::UpperConfirmCore> (rate);
    auto rival = std::make_unique<rivalpitch::RivalPitchAnalyser> (rate);
    confirmupper::UpperGateState gate;
    confirmupper::GateReport report;
    const auto settings = confirmupper::GateSettingsForProfile (3, rate);
    TrackerFrame frame = ChordFrame();
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        frame.header += 128;
        TrackerFrame out;
        timer.Time ([&] {
            for (size_t i = 0; i < 128; ++i)
            {
                core->PushSample (samples[position + i]);
                rival->PushSample (samples[position + i]);
            }
            out = confirmupper::GateUpperNotes (gate, frame, core->Propose (frame), settings, core->GateAnalyser(), &report);
            benchmark::DoNotOptimize (core->GateAnalyser().Score (64, 2));
            for (const int32_t note : { 64, 65, 66 })
                benchmark::DoNotOptimize (rival->Analyse (note));
        });
        benchmark::DoNotOptimize (out);
        position = (position + 128) % (samples.size() - 128);
    }
    timer.Report (state);
}
BENCHMARK (UpperConfirmationHop)->ArgName ("rate")->Arg (44100)->Arg (48000);
