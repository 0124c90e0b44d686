#include "bench/support/HopTimer.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/stages/corroborate/CorroborateStream.h"

#include <memory>
#include <vector>

namespace
{
    constexpr int32_t kCycle = 24000;
    constexpr int32_t kChord[] = { 40, 45, 50, 55, 59, 64 };

    // The open-string chord plucked again and again, each time with the octave of its second note entering 0.1 s
    // later; the inner engine reports the six chord notes throughout.
    std::vector<float> RepeatedChord (int32_t rate)
    {
        std::vector<HarmonicTone> tones;
        for (int32_t cycle = 0; cycle < 8; ++cycle)
        {
            const int64_t start = static_cast<int64_t> (cycle) * kCycle;
            for (int32_t voice = 0; voice < 6; ++voice)
                tones.push_back ({ kChord[voice], 0.15f, start + voice * 200, 1.0f });
            tones.push_back ({ 57, 0.1f, start + rate / 10, 1.0f });
        }
        return RenderHarmonicTones (tones, 8 * kCycle, rate);
    }

    std::vector<ScriptedNote> ChordScript()
    {
        std::vector<ScriptedNote> script;
        for (const int32_t note : kChord)
            script.push_back ({ 0, 1 << 30, static_cast<float> (note) });
        return script;
    }

    void Keep (void* context, const TrackerFrame* frame) { *static_cast<TrackerFrame*> (context) = *frame; }
}

// One hop of the corroboration stream around an engine that reports six low notes: the samples through its three
// analysers, then the proposal, the gate and the neighbour examinations.
static void CorroborationStreamHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = RepeatedChord (rate);
    auto stream = std::make_unique<corroborate::Stream> (rate, std::make_unique<ScriptedTrackerEngine> (ChordScript()));
    TrackerFrame frame;
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { stream->Process (samples.data() + position, 128, &Keep, &frame); });
        benchmark::DoNotOptimize (frame);
        position = (position + 128) % (samples.size() - 128);
    }
    timer.Report (state);
}
BENCHMARK (CorroborationStreamHop)->ArgName ("rate")->Arg (44100)->Arg (48000);
