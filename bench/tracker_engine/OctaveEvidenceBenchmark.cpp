#include "bench/support/HopTimer.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/stages/octave/OctaveEvidence.h"

#include <memory>
#include <vector>

namespace
{
    constexpr int32_t kCycle = 24000;
    constexpr int32_t kChord[] = { 40, 45, 50, 55, 59, 64 };

    // The open-string chord, its strings plucked again one after another: every hop five notes have a note a few
    // semitones above them, and every third hop the canceller measures some fifty partials.
    std::vector<float> RestruckChord (int32_t rate)
    {
        std::vector<HarmonicTone> tones;
        for (int32_t cycle = 0; cycle < 8; ++cycle)
            for (int32_t voice = 0; voice < 6; ++voice)
                tones.push_back ({ kChord[voice], 0.15f, static_cast<int64_t> (cycle) * kCycle + voice * 2000, 1.0f });
        return RenderHarmonicTones (tones, 8 * kCycle, rate);
    }
}

// One hop of the octave evidence: 128 samples through the canceller and the two analysers, then the candidates of a
// six-note frame (the partial capture burst comes every third hop: see max_ns and p99_ns).
static void OctaveEvidenceHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = RestruckChord (rate);
    auto evidence = std::make_unique<octave::OctaveEvidence> (rate);
    TrackerFrame frame;
    frame.count = 6;
    for (int32_t i = 0; i < 6; ++i)
        frame.notes[i] = { static_cast<uint64_t> (i + 1), static_cast<float> (kChord[i]), 0.0f };
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        frame.header += 128;
        octave::OctaveCandidateList list;
        timer.Time ([&] {
            for (size_t i = 0; i < 128; ++i)
                evidence->PushSample (samples[position + i]);
            list = evidence->ScoreCandidates (frame);
        });
        benchmark::DoNotOptimize (list);
        position = (position + 128) % (samples.size() - 128);
    }
    timer.Report (state);
}
BENCHMARK (OctaveEvidenceHop)->ArgName ("rate")->Arg (44100)->Arg (48000);
