#include "bench/support/HopTimer.h"
#include "tracker_engine/decision/DecisionTracker.h"
#include "tracker_engine/evidence/BaseAnalysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
    struct ChordNote
    {
        int note;
        int startSample;
    };

    // After 0.17 s of silence, an open E chord strummed upwards, 12 ms from string to string: six decaying harmonic tones, the lowest first,
    // so that the upper notes find their octave below already sounding.
    constexpr ChordNote kChord[] { { 40, 8192 }, { 47, 8721 }, { 52, 9250 }, { 56, 9779 }, { 59, 10308 }, { 64, 10837 } };

    // The chord's samples, and per hop the evidence frame listing every note sounding for two hops or more.
    struct ChordScript
    {
        ChordScript (int rate, int hops)
        {
            samples.resize (static_cast<size_t> (hops) * 128);
            for (size_t n = 0; n < samples.size(); ++n)
            {
                double sum = 0.0;
                for (const auto& chord : kChord)
                {
                    const double t = (static_cast<double> (n) - chord.startSample) / rate;
                    if (t < 0.0)
                        continue;
                    const double hz = 440.0 * std::exp2 ((chord.note - 69) / 12.0);
                    for (int h = 1; h <= 8 && h * hz < 0.45 * rate; ++h)
                        sum += 0.15 / h * std::exp (-t * (1.5 + 0.4 * h)) * std::cos (2.0 * std::numbers::pi * h * hz * t);
                }
                samples[n] = static_cast<float> (sum);
            }
            frames.resize (static_cast<size_t> (hops));
            for (int hop = 0; hop < hops; ++hop)
            {
                auto& frame = frames[static_cast<size_t> (hop)];
                frame.header = 128 * static_cast<uint64_t> (hop + 1);
                for (size_t i = 0; i < std::size (kChord); ++i)
                {
                    if (static_cast<int> (frame.header) >= kChord[i].startSample + 256)
                        frame.notes[frame.count++] = { i + 1, static_cast<float> (kChord[i].note) + 0.1f, 0.0f };
                }
            }
        }

        std::vector<float> samples;
        std::vector<TrackerFrame> frames;
    };

    // Runs step on each hop of the chord's first 0.75 s (the decision state's rings fed as the engine feeds them),
    // timing the step alone; the state starts over when the script ends.
    template <typename Step>
    void TimeChordHops (benchmark::State& state, Step&& step)
    {
        const auto rate = static_cast<int> (state.range (0));
        const ChordScript script (rate, static_cast<int> (0.75 * rate / 128));
        auto decision = std::make_unique<decision73::DecisionState> (rate, 8);
        const auto base = std::make_unique<agreement57::BaseAnalysis> (rate, 7, 2.5f);
        size_t hop = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            if (hop == script.frames.size())
            {
                decision->Reset();
                hop = 0;
            }
            auto& core = decision->analysis.core;
            const float* samples = script.samples.data() + 128 * hop;
            core.ringAnalysis.shortAnalysis.shortSampleRing.Append (samples, 128);
            core.ringAnalysis.longSampleRingA.Append (samples, 128);
            core.longSampleRingB.Append (samples, 128);
            const auto& frame = script.frames[hop++];
            timer.Time ([&] { step (*decision, frame, *base); });
        }
        timer.Report (state);
    }
}

// The analysis step of one hop with six chord notes, two of them paired and evaluated while they are young.
static void BM_AnalyseEvidenceSixNotes (benchmark::State& state)
{
    TimeChordHops (state, [] (decision73::DecisionState& decision, const TrackerFrame& frame,
                              const agreement57::BaseAnalysis& base) {
        decision73::AnalysisFrames frames {};
        decision.analysis.Analyse (frame, base, frames);
        benchmark::DoNotOptimize (frames);
    });
}
BENCHMARK (BM_AnalyseEvidenceSixNotes)->ArgName ("rate")->Arg (44100)->Arg (48000);

// The whole per-hop decision with the chord's six notes on six tracks: the analysis step, the track claims and the
// per-track step (the two paired notes bound, profiled and matched every hop).
static void BM_DecideHopSixTracks (benchmark::State& state)
{
    TimeChordHops (state, [] (decision73::DecisionState& decision, const TrackerFrame& frame,
                              const agreement57::BaseAnalysis& base) {
        decision73::Tracker::DecisionFrames frames {};
        frames[0] = frame;
        decision73::Tracker::DecideHop (decision, frame, base, frames);
        benchmark::DoNotOptimize (frames);
    });
}
BENCHMARK (BM_DecideHopSixTracks)->ArgName ("rate")->Arg (44100)->Arg (48000);
