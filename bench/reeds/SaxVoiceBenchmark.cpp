#include "instruments/reeds/SaxVoice.h"

#include "bench/support/FlushToZero.h"
#include "bench/support/HopTimer.h"
#include "bench/support/ThreadClock.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
    using reeds::SaxInstrument;
    using reeds::SaxVoice;

    constexpr int blockSize = 128;
    constexpr double rate = 48000.0;

    std::unique_ptr<SaxVoice> Playing (int32_t instrument, double pitch)
    {
        auto v = std::make_unique<SaxVoice>();
        v->Prepare (0, rate);
        v->instrument = instrument;
        v->baritoneWeight = instrument == SaxInstrument::baritone ? 1.0 : 0.0;
        v->altoWeight = instrument == SaxInstrument::alto ? 1.0 : 0.0;
        v->sopranoWeight = instrument == SaxInstrument::soprano ? 1.0 : 0.0;
        v->breath = 0.7;
        v->targetPitch = pitch;
        v->swellStep = 1.0 / (0.006 * rate);
        v->accentStrength = 0.9;
        v->FreshAttack (0.8, 0.0, 0.0, 0.0, 0.4);
        v->held = v->sounding = true;
        return v;
    }

    constexpr const char* names[] { "tenor", "baritone", "alto", "soprano" };

    // ns per sample of one voice rendering 128 samples a hop; range(1) slurs by a semitone every 4 ms, so the kernel
    // is refreshed and crossfaded all the time.
    void SaxRenderSample (benchmark::State& state)
    {
        const auto instrument = (int32_t) state.range (0);
        const bool slurring = state.range (1) != 0;
        state.SetLabel (std::string (names[instrument]) + (slurring ? " slurring" : " steady"));
        const double pitch = SaxInstrument::Get (instrument).lowest + 12.0;
        auto v = Playing (instrument, pitch);
        for (int i = 0; i < (int) rate; ++i)
            v->RenderSample (0.0, 0.0);
        float out[blockSize];
        HopTimer timer;
        int64_t hop = 0;
        for (auto _ : state)
        {
            if (slurring && hop % 2 == 0)
                v->targetPitch = (hop / 2) % 2 == 0 ? pitch + 1.0 : pitch;
            ++hop;
            timer.Time ([&] {
                for (float& x : out)
                    x = v->RenderSample (0.0, 0.0);
            });
            benchmark::DoNotOptimize (out[0]);
        }
        timer.Report (state);
        state.counters["ns_per_sample"] = state.counters["mean_ns"] / blockSize;
    }

    // One control tick with the caches missed by a moving vibrato, as at every tick of a held note.
    void SaxUpdateControl (benchmark::State& state)
    {
        const auto instrument = (int32_t) state.range (0);
        state.SetLabel (names[instrument]);
        auto v = Playing (instrument, SaxInstrument::Get (instrument).lowest + 12.0);
        v->vibrato = 1.0;
        for (int i = 0; i < (int) rate * 2; ++i)
            v->RenderSample (0.0, 0.0);
        HopTimer timer;
        for (auto _ : state)
        {
            v->noteAge += 32.0 / rate;
            v->accentAge += 32.0 / rate;
            timer.Time ([&] { v->UpdateControl (false); });
            benchmark::DoNotOptimize (v->f0);
        }
        timer.Report (state);
    }

    // Sixty seconds of silence after a note, flush-to-zero off: no block may cost much more than the usual one, as
    // it would if levels decayed into subnormals.
    void SaxSilence (benchmark::State& state)
    {
        const FlushToZero ftz (false);
        const auto instrument = (int32_t) state.range (0);
        state.SetLabel (names[instrument]);
        for (auto _ : state)
        {
            auto v = Playing (instrument, 48.0);
            float out[blockSize];
            for (int b = 0; b < 400; ++b)
                for (float& x : out)
                    x = v->RenderSample (0.0, 0.0);
            v->held = false;
            std::vector<double> nanoseconds ((size_t) (60.0 * rate / blockSize), 0.0);
            for (auto& ns : nanoseconds)
            {
                const double start = ThreadNanoseconds();
                for (float& x : out)
                    x = v->RenderSample (0.0, 0.0);
                ns = ThreadNanoseconds() - start;
                benchmark::DoNotOptimize (out[0]);
            }
            // The release's 0.44 s are played blocks; the silence after it is idle blocks. Each part is compared
            // with its own median.
            const auto releaseBlocks = (ptrdiff_t) std::ceil (0.44 * rate / blockSize);
            int64_t slow = 0;
            for (auto [from, to] : { std::pair { (ptrdiff_t) 0, releaseBlocks },
                                     std::pair { releaseBlocks + 1, (ptrdiff_t) nanoseconds.size() } })
            {
                std::vector<double> part (nanoseconds.begin() + from, nanoseconds.begin() + to);
                std::nth_element (part.begin(), part.begin() + (ptrdiff_t) part.size() / 2, part.end());
                const double median = part[part.size() / 2];
                for (auto it = nanoseconds.begin() + from; it != nanoseconds.begin() + to; ++it)
                    slow += *it > 5.0 * median ? 1 : 0;
                state.counters[from == 0 ? "release_median_ns" : "silence_median_ns"] = median;
                // A busy machine interrupts a few blocks anywhere; subnormal levels would slow every block from some
                // point on, which moves the 99th percentile.
                std::nth_element (part.begin(), part.begin() + (ptrdiff_t) (0.99 * (double) part.size()), part.end());
                state.counters[from == 0 ? "release_p99_over_median" : "silence_p99_over_median"] =
                    part[(size_t) (0.99 * (double) part.size())] / median;
            }
            state.counters["blocks_over_5x_median"] = (double) slow;
        }
    }
}

BENCHMARK (SaxRenderSample)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } });
BENCHMARK (SaxUpdateControl)->DenseRange (0, 3);
BENCHMARK (SaxSilence)->DenseRange (0, 1)->Iterations (1)->Unit (benchmark::kMillisecond);
