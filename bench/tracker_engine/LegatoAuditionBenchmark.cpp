#include "bench/support/HopTimer.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/stages/trial/AuditionAnalysis.h"
#include "tracker_engine/stages/trial/AuditionState.h"
#include "tracker_engine/stages/trial/LegatoStream.h"

#include <memory>
#include <vector>

namespace
{
    constexpr int32_t kCycle = 16384;

    // Notes that die within a quarter of a second, one every kCycle samples: each one is auditioned while it rings,
    // tested while it fades and left out. chordSize notes sound together.
    std::vector<float> DyingNotes (int32_t rate, int32_t chordSize)
    {
        std::vector<HarmonicTone> tones;
        for (int32_t cycle = 0; cycle < 8; ++cycle)
            for (int32_t voice = 0; voice < chordSize; ++voice)
                tones.push_back ({ 45 + 5 * voice + cycle % 3, 0.3f, static_cast<int64_t> (cycle) * kCycle, 0.04f });
        return RenderHarmonicTones (tones, 8 * kCycle, rate);
    }
}

// One hop of the audition's analysis: 128 samples into the ring, then the hop's four spectra (transforms of 1024 to
// 8192 points).
static void AuditionAnalysisHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = DyingNotes (rate, 1);
    auto analysis = std::make_unique<trial::AuditionAnalysis> (rate);
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] {
            for (size_t i = 0; i < 128; ++i)
                analysis->PushSample (samples[position + i]);
        });
        benchmark::DoNotOptimize (analysis->HopEnergy (analysis->HopSlot()));
        position = (position + 128) % samples.size();
    }
    timer.Report (state);
}
BENCHMARK (AuditionAnalysisHop)->ArgName ("rate")->Arg (44100)->Arg (48000);

// One spectrum of the four: window, transform of 2N points, powers.
static void AuditionSpectrumAnalyse (benchmark::State& state)
{
    const auto length = static_cast<int32_t> (state.range (0));
    trial::AuditionSpectrum spectrum (length);
    const auto samples = DyingNotes (48000, 1);
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { spectrum.Analyse (samples.data() + 1000, 1); });
        benchmark::DoNotOptimize (spectrum.Powers (1)[3]);
    }
    timer.Report (state);
}
BENCHMARK (AuditionSpectrumAnalyse)->ArgName ("N")->Arg (512)->Arg (1024)->Arg (2048)->Arg (4096);

// The decision of one hop for a lone note or a six-note chord, each note dying and replaced by a new key every cycle;
// the analysis's hop is not timed.
static void AuditNotes (benchmark::State& state)
{
    const int32_t rate = 48000;
    const auto notes = static_cast<int32_t> (state.range (0));
    const auto samples = DyingNotes (rate, notes);
    auto analysis = std::make_unique<trial::AuditionAnalysis> (rate);
    trial::AuditionState audition;
    uint64_t time = 0;
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        for (size_t i = 0; i < 128; ++i)
            analysis->PushSample (samples[position + i]);
        time += 128;
        trial::AuditionNoteList in;
        const auto cycle = static_cast<uint64_t> (position / kCycle);
        for (int32_t voice = 0; voice < notes; ++voice)
            in.notes[in.count++] = { 1 + cycle * 8 + static_cast<uint64_t> (voice),
                                     static_cast<float> (45 + 5 * voice + static_cast<int32_t> (cycle % 3)) };
        trial::AuditionNoteList out;
        timer.Time ([&] { trial::AuditNotes (out, audition, *analysis, time, in); });
        benchmark::DoNotOptimize (out.count);
        position = (position + 128) % samples.size();
    }
    timer.Report (state);
}
BENCHMARK (AuditNotes)->ArgName ("notes")->Arg (1)->Arg (6);

// One hop of the innermost stream (core tracker, audition, slide hold and, in profiles 1 and 2, the period check) on
// silence, one ringing note and a six-note chord.
static void LegatoStreamHop (benchmark::State& state)
{
    const int32_t rate = 48000;
    const auto profile = static_cast<int> (state.range (0));
    const auto notes = static_cast<int32_t> (state.range (1));
    std::vector<HarmonicTone> tones;
    for (int32_t voice = 0; voice < notes; ++voice)
        tones.push_back ({ 40 + 5 * voice, 0.15f, 0, 3.0f });
    const auto samples = RenderHarmonicTones (tones, 2 * rate / 128 * 128, rate);
    auto stream = std::make_unique<trial::LegatoStream> (rate, profile);
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { stream->Process (samples.data() + position, 128, nullptr, nullptr); });
        position = (position + 128) % samples.size();
    }
    timer.Report (state);
}
BENCHMARK (LegatoStreamHop)
    ->ArgNames ({ "profile", "notes" })
    ->Args ({ 0, 0 })
    ->Args ({ 0, 1 })
    ->Args ({ 1, 1 })
    ->Args ({ 2, 1 })
    ->Args ({ 2, 6 });
