#include "bench/support/HopTimer.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tracker_engine/decision/DecisionTracker.h"

#include <malloc.h>

#include <cmath>

#include <memory>
#include <vector>

namespace
{
    // Kind 1 as the library's factory builds it: the decision stage around the library's own stage chain, reporting
    // its last decision frame.
    std::unique_ptr<decision73::Tracker> Kind1 (int32_t rate)
    {
        auto tracker = std::make_unique<decision73::Tracker> (rate, agreement57::kBuiltInConfiguration, 8);
        tracker->SetReportedFrame (8);
        return tracker;
    }

    constexpr double kPhraseSeconds = 0.3 + 6 * 1.2 + 0.5;

    // Six plucks 1.2 s apart: single notes up and down the neck, or six-string chords (open E, G, E minor, each
    // twice) strummed down with 12 ms between strings; normalised to -6 dBFS over pink noise as the fixtures are.
    std::vector<float> Phrase (int32_t rate, bool chords)
    {
        PluckedGuitar guitar (rate, 31);
        double time = 0.3;
        constexpr int played[] = { 40, 52, 47, 57, 64, 45 };
        for (int i = 0; i < 6; ++i, time += 1.2)
        {
            if (chords)
            {
                constexpr std::array<int, PluckedGuitar::kStrings> shapes[] = { { 0, 2, 2, 1, 0, 0 },
                                                                               { 3, 2, 0, 0, 0, 3 },
                                                                               { 0, 2, 2, 0, 0, 0 } };
                guitar.Strum (time, shapes[i % 3], 0.012, 1.1);
                continue;
            }
            PluckedNote note;
            note.onset = time;
            note.duration = 1.1;
            note.pitch = played[i];
            for (int string = 0; string < PluckedGuitar::kStrings; ++string)
                if (PluckedGuitar::kStandardTuning[static_cast<size_t> (string)] <= note.pitch)
                    note.string = string;
            guitar.Add (note);
        }
        auto recording = guitar.Play (kPhraseSeconds);
        NoiseBeds::NormalisePeak (recording.mono, -6.0);
        NoiseBeds::Mix (recording.mono, NoiseBeds::PinkNoise (rate, kPhraseSeconds, -80.0, 3));
        return recording.mono;
    }
}

// Kind 1 per 128-sample hop of silence: ring intake, the evidence tracker with its chain, and the per-hop decision.
static void BM_Kind1SilenceHop (benchmark::State& state)
{
    const auto tracker = Kind1 (static_cast<int32_t> (state.range (0)));
    const std::vector<float> silence (128, 0.0f);
    HopTimer timer;
    for (auto _ : state)
        timer.Time ([&] { tracker->Process (silence.data(), 128, nullptr, nullptr); });
    timer.Report (state);
}
BENCHMARK (BM_Kind1SilenceHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// Kind 1 per hop over the plucked phrase of single notes (notes:1) or strummed six-string chords (notes:6), each hop
// once; worst_cpu_hop_s is where in the phrase the hop of the longest processor time lies.
static void BM_Kind1PlayingHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = Phrase (rate, state.range (1) == 6);
    const auto tracker = Kind1 (rate);
    size_t at = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        if (at + 128 > samples.size())
        {
            tracker->Reset();
            at = 0;
        }
        const float* hop = samples.data() + at;
        timer.Time ([&] { tracker->Process (hop, 128, nullptr, nullptr); });
        at += 128;
    }
    timer.Report (state);
    const auto hopsInPhrase = samples.size() / 128;
    state.counters["worst_cpu_hop_s"] = static_cast<double> (timer.LongestProcessorHop() % hopsInPhrase) * 128.0 / rate;
}
BENCHMARK (BM_Kind1PlayingHop)
    ->ArgNames ({ "rate", "notes" })
    ->Args ({ 44100, 1 })
    ->Args ({ 44100, 6 })
    ->Args ({ 48000, 1 })
    ->Args ({ 48000, 6 })
    ->Iterations (std::lround (kPhraseSeconds * 48000.0 / 128.0));

// Building and destroying the kind-1 engine, with the heap it holds while it lives.
static void BM_Kind1Construction (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    double held = 0.0;
    for (auto _ : state)
    {
        const auto before = mallinfo2().uordblks;
        auto tracker = Kind1 (rate);
        held = static_cast<double> (mallinfo2().uordblks - before);
        benchmark::DoNotOptimize (tracker.get());
    }
    state.counters["heap_bytes"] = held;
    state.counters["decision_state_bytes"] = static_cast<double> (sizeof (decision73::DecisionState));
}
BENCHMARK (BM_Kind1Construction)->ArgName ("rate")->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);

// The decision state's reset: rings, records and the generation step.
static void BM_DecisionStateReset (benchmark::State& state)
{
    const auto decision = std::make_unique<decision73::DecisionState> (48000, 8);
    for (auto _ : state)
    {
        decision->Reset();
        benchmark::DoNotOptimize (decision.get());
    }
}
BENCHMARK (BM_DecisionStateReset)->Unit (benchmark::kMicrosecond);
