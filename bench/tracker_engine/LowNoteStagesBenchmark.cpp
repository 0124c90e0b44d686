#include "bench/support/HopTimer.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/stages/corroborate/CorroborateStream.h"
#include "tracker_engine/stages/jointpick/JointPickStream.h"
#include "tracker_engine/stages/lowerrange/LowerRangeStream.h"

#include <memory>
#include <vector>

namespace
{
    constexpr int32_t kChord[] = { 40, 45, 52, 57, 59, 64 };

    // A chord with two octaves in it (E2-E3, A2-A3), strummed again every half second, so that the low notes stay
    // young and keep the evaluations busy.
    std::vector<float> RestrummedChord (int32_t rate)
    {
        PluckedGuitar guitar (rate, 3);
        for (int32_t strum = 0; strum < 8; ++strum)
            guitar.Strum (0.5 * strum, { 0, 0, 2, 2, 0, 0 }, 0.01, 0.5);
        return guitar.Play (4.0).mono;
    }

    // The chord's notes reported anew (new keys) with every strum, as an inner engine that hears each pick would.
    std::vector<ScriptedNote> StrumScript (int32_t rate)
    {
        std::vector<ScriptedNote> script;
        const int32_t strumHops = rate / 2 / 128;
        for (int32_t strum = 0; strum < 1000; ++strum)
            for (size_t voice = 0; voice < 6; ++voice)
                script.push_back (
                    { strum * strumHops + 2, (strum + 1) * strumHops + 1, static_cast<float> (kChord[voice]) });
        return script;
    }

    void Keep (void* context, const TrackerFrame* frame) { *static_cast<TrackerFrame*> (context) = *frame; }

    void TimeHops (benchmark::State& state, live::TrackerEngine& engine, const std::vector<float>& samples)
    {
        TrackerFrame frame;
        size_t position = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            timer.Time ([&] { engine.Process (samples.data() + position, 128, &Keep, &frame); });
            benchmark::DoNotOptimize (frame);
            position = (position + 128) % (samples.size() - 128);
        }
        timer.Report (state);
    }
}

// One hop of the lower range stream (evidence kind 0) around a scripted engine: both analysers fed, the joint pick
// analysis of the young low notes and the evaluator's onset ages for those under a sounding octave.
static void LowerRangeStreamHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = RestrummedChord (rate);
    auto stream = std::make_unique<lowerrange::Stream> (lowerrange::SettingsForProfile (3), rate,
                                                        std::make_unique<ScriptedTrackerEngine> (StrumScript (rate)));
    TimeHops (state, *stream, samples);
}
BENCHMARK (LowerRangeStreamHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// One hop of the joint pick stream around a scripted engine.
static void JointPickStreamHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = RestrummedChord (rate);
    auto stream = std::make_unique<jointpick::Stream> (jointpick::SettingsForProfile (2), rate,
                                                       std::make_unique<ScriptedTrackerEngine> (StrumScript (rate)));
    TimeHops (state, *stream, samples);
}
BENCHMARK (JointPickStreamHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// One hop of the evidence front end's whole stage chain (lowerrange::Create (3): the lower range, corroboration and
// odd-partial streams and everything inside), and for comparison of the chain inside the lower range stream
// (corroborate::Create (1)).
static void FrontEndChainHop (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto samples = RestrummedChord (static_cast<int32_t> (rate));
    auto chain = state.range (1) == 1 ? lowerrange::Create (3, "", rate) : corroborate::Create (1, "", rate);
    TimeHops (state, *chain, samples);
}
BENCHMARK (FrontEndChainHop)->ArgNames ({ "rate", "outermost" })->ArgsProduct ({ { 44100, 48000 }, { 0, 1 } });

// Building the front end's whole chain.
static void FrontEndChainConstruction (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (lowerrange::Create (3, "", rate));
}
BENCHMARK (FrontEndChainConstruction)->ArgName ("rate")->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
