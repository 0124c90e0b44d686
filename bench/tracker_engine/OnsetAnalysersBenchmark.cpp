#include "bench/support/HopTimer.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/stages/attack/ReattackAnalysis.h"
#include "tracker_engine/stages/oddpartial/OddPartialAnalysis.h"
#include "tracker_engine/stages/sustain/SustainAnalysis.h"

#include <malloc.h>

#include <memory>
#include <vector>

namespace
{
    constexpr int32_t kCycle = 24000;
    constexpr int32_t kChord[] = { 40, 45, 50, 55, 59, 64 };

    // The open-string chord, its strings plucked again one after another.
    std::vector<float> RestruckChord (int32_t rate)
    {
        std::vector<HarmonicTone> tones;
        for (int32_t cycle = 0; cycle < 8; ++cycle)
            for (int32_t voice = 0; voice < 6; ++voice)
                tones.push_back ({ kChord[voice], 0.15f, static_cast<int64_t> (cycle) * kCycle + voice * 2000, 1.0f });
        return RenderHarmonicTones (tones, 8 * kCycle, rate);
    }

    // The six chord notes; with rekey, under keys that change every hop, so each is a re-attack in every hop.
    TrackerFrame ChordFrame (uint64_t time, bool rekey)
    {
        TrackerFrame frame;
        frame.header = time;
        frame.count = 6;
        const uint64_t generation = rekey ? time / 128 : 0;
        for (int32_t i = 0; i < 6; ++i)
            frame.notes[i] = { generation * 8 + static_cast<uint64_t> (i + 1), static_cast<float> (kChord[i]),
                               static_cast<float> (440.0 * std::exp2 ((kChord[i] - 69) / 12.0)) };
        return frame;
    }

    // Sustain analysis hops over the chord; measure(analysis, frame) runs after each hop's analysis.
    template <typename Measure>
    void SustainHops (benchmark::State& state, bool rekey, Measure&& measure)
    {
        const auto rate = static_cast<int32_t> (state.range (0));
        const auto samples = RestruckChord (rate);
        auto analysis = std::make_unique<sustain::SustainAnalysis> (rate);
        size_t position = 0;
        uint64_t time = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            time += 128;
            const auto frame = ChordFrame (time, rekey);
            timer.Time ([&] {
                for (size_t i = 0; i < 128; ++i)
                    analysis->PushSample (samples[position + i]);
                analysis->AnalyseHop (frame);
                measure (*analysis, frame);
            });
            position = (position + 128) % (samples.size() - 128);
        }
        timer.Report (state);
    }
}

// One hop of the sustain analysis: 128 samples, the spectrum and the recent-note list of a six-note frame.
static void SustainAnalysisHop (benchmark::State& state)
{
    SustainHops (state, false, [] (const sustain::SustainAnalysis&, const TrackerFrame&) {});
}

// The hop with six candidates measured with context: each note and its rivals among the six recent notes.
static void SustainCandidateBurst (benchmark::State& state)
{
    SustainHops (state, false, [] (const sustain::SustainAnalysis& analysis, const TrackerFrame& frame) {
        for (int32_t i = 0; i < frame.count; ++i)
            benchmark::DoNotOptimize (analysis.MeasureCandidate (kChord[i], frame.header - 353, true));
    });
}

// The hop with six re-attacks: every note re-keyed, each measured at 8 and 32 ms.
static void ReattackAnalysisHop (benchmark::State& state)
{
    attack::ReattackAnalysis reattacks (static_cast<int32_t> (state.range (0)));
    SustainHops (state, true, [&] (const sustain::SustainAnalysis& analysis, const TrackerFrame& frame) {
        benchmark::DoNotOptimize (reattacks.Analyse (analysis, frame));
    });
}

// One hop of the odd-partial analysis: 128 samples, then six notes measured at the hop's two blocks (the projections
// one and two lags back come from the cache).
static void OddPartialAnalysisHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = RestruckChord (rate);
    auto analysis = std::make_unique<oddpartial::OddPartialAnalysis> (rate);
    size_t position = 0;
    uint64_t time = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        time += 128;
        const auto frame = ChordFrame (time, false);
        timer.Time ([&] {
            for (size_t i = 0; i < 128; ++i)
                analysis->PushSample (samples[position + i]);
            for (const int32_t note : kChord)
            {
                benchmark::DoNotOptimize (analysis->MeasureNote (note, time / 64, frame));
                benchmark::DoNotOptimize (analysis->MeasureNote (note, time / 64 - 1, frame));
            }
        });
        position = (position + 128) % (samples.size() - 128);
    }
    timer.Report (state);
}

// Building an analyser: time, the heap it holds (the object included) and the object's own size.
template <typename Analyser>
static void Construction (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    double heapBytes = 0.0;
    for (auto _ : state)
    {
        const auto before = mallinfo2().uordblks;
        auto analyser = std::make_unique<Analyser> (rate);
        heapBytes = static_cast<double> (mallinfo2().uordblks - before);
        benchmark::DoNotOptimize (analyser.get());
        state.PauseTiming();
        analyser.reset();
        state.ResumeTiming();
    }
    state.counters["heap_bytes"] = heapBytes;
    state.counters["object_bytes"] = static_cast<double> (sizeof (Analyser));
}

static void OddPartialConstruction (benchmark::State& state) { Construction<oddpartial::OddPartialAnalysis> (state); }
static void SustainConstruction (benchmark::State& state) { Construction<sustain::SustainAnalysis> (state); }

BENCHMARK (SustainAnalysisHop)->ArgName ("rate")->Arg (44100)->Arg (48000);
BENCHMARK (SustainCandidateBurst)->ArgName ("rate")->Arg (44100)->Arg (48000);
BENCHMARK (ReattackAnalysisHop)->ArgName ("rate")->Arg (44100)->Arg (48000);
BENCHMARK (OddPartialAnalysisHop)->ArgName ("rate")->Arg (44100)->Arg (48000);
BENCHMARK (OddPartialConstruction)->ArgName ("rate")->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (SustainConstruction)->ArgName ("rate")->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
