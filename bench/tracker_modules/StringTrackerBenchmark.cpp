/*
 * Plays a four-second signal, chosen by the benchmark argument, through a single tracker in
 * consecutive hops and times only the Process call. Filling the block happens before the timed
 * call, so the copy is not in the figures. The tracker lives for the whole run and meets the
 * signal again each time the position wraps.
 */
#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "trackers/modules/MonoTrackingModule.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
    constexpr int kRate = 48000;
    constexpr int kHop = 256;

    // Unscoped, so the values pass straight to Arg and come back through state.range.
    enum Signal
    {
        silence,
        oneNote,
        denseNoise
    };

    // Four seconds of the signal on the D string, looped.
    std::vector<float> Samples (int kind)
    {
        if (kind == silence)
            return std::vector<float> (4 * kRate, 0.0f);
        if (kind == denseNoise)
            return NoiseBeds::PinkNoise (kRate, 4.0, -20.0, 9);
        PluckedGuitar guitar (kRate, 3);
        PluckedNote note;
        // The note sounds from 0.1 s to 3.9 s, so each pass of the loop meets a fresh onset. Pitch
        // 55 lies five semitones above the 50 the tracker is built with.
        note.onset = 0.1;
        note.duration = 3.8;
        note.string = 2;
        note.pitch = 55.0;
        guitar.Add (note);
        auto recording = guitar.Play (4.0);
        NoiseBeds::NormalisePeak (recording.strings[2], -6.0);
        return recording.strings[2];
    }
}

// One 256-sample hop of the tracker of the D string at 48 kHz: the high-pass, two 4096-point transforms, the peak
// scan, the 148-candidate sweep, the hypotheses and the voices.
static void StringTrackerHop (benchmark::State& state)
{
    const auto samples = Samples (static_cast<int> (state.range (0)));
    FakeModuleAPI api;
    MonoTrackingModule tracker (api, 50, kRate);
    tracker.Prepare (false, kRate, 128);
    AudioBlock block (AudioBlock::mono, kHop);
    block.monoPlane = std::make_unique<MonoBuffer>();
    SkelmorFrame host;
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        // A tail shorter than a hop is skipped. The silent signal has 192,000 samples, exactly 750
        // hops, so it loses nothing.
        if (position + kHop > samples.size())
            position = 0;
        std::copy_n (samples.begin() + (std::ptrdiff_t) position, kHop, block.monoPlane->samples);
        position += kHop;
        timer.Time ([&] { benchmark::DoNotOptimize (tracker.Process (&block, &host, nullptr)); });
    }
    timer.Report (state);
}
BENCHMARK (StringTrackerHop)->ArgName ("signal")->Arg (silence)->Arg (oneNote)->Arg (denseNoise);
