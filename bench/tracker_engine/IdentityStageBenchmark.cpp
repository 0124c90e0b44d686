#include "bench/support/HopTimer.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/stages/identity/IdentityStream.h"
#include "tracker_engine/stages/identity/OnsetConfirmer.h"

#include <memory>
#include <vector>

namespace
{
    // The open E chord strummed every half second, down and up in turn: the held low strings are plucked again
    // under the ringing upper ones, as the stage's evidence looks for.
    std::vector<float> Strums (int32_t rate)
    {
        PluckedGuitar guitar (rate, 3);
        for (int32_t i = 0; i < 8; ++i)
            guitar.Strum (0.05 + 0.5 * i, { 0, 2, 2, 1, 0, 0 }, 0.012, 0.6, 0.8f, i % 2 == 1);
        return guitar.Play (4.2).mono;
    }
}

// One hop of the identity stage around a scripted engine holding the six notes of the chord throughout: octave
// evidence and history, the decision and identity map, the onset confirmer's feed and the merge.
static void IdentityStageHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = Strums (rate);
    std::vector<ScriptedNote> chord;
    for (const float pitch : { 40.0f, 47.0f, 52.0f, 56.0f, 59.0f, 64.0f })
        chord.push_back ({ 0, 1 << 30, pitch });
    auto stream = std::make_unique<identity::Stream> (std::make_unique<ScriptedTrackerEngine> (chord), rate, false);
    size_t position = 0;
    uint64_t keys = 0;
    const auto collect = [] (void* context, const TrackerFrame* frame) {
        for (int32_t i = 0; i < frame->count; ++i)
            *static_cast<uint64_t*> (context) ^= frame->notes[i].key;
    };
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { stream->Process (samples.data() + position, 128, collect, &keys); });
        position = (position + 128) % (samples.size() - 128);
    }
    benchmark::DoNotOptimize (keys);
    timer.Report (state);
}
BENCHMARK (IdentityStageHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// The onset confirmer's measurement of one merge candidate at its costliest: E2 (the longest kernel), asked 56 ms
// after the re-strike (the most steps).
static void OnsetConfirmerMeasure (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = Strums (rate);
    auto confirmer = std::make_unique<identity::OnsetConfirmer> (rate);
    const uint64_t now = static_cast<uint64_t> (rate);
    for (uint64_t i = 0; i < now; ++i)
        confirmer->PushSample (samples[i]);
    const uint64_t moment = now - static_cast<uint64_t> (0.056 * rate);
    HopTimer timer;
    for (auto _ : state)
    {
        identity::OnsetMeasure measure;
        timer.Time ([&] { measure = confirmer->Measure (40, moment, now); });
        benchmark::DoNotOptimize (measure);
    }
    timer.Report (state);
}
BENCHMARK (OnsetConfirmerMeasure)->ArgName ("rate")->Arg (44100)->Arg (48000);
