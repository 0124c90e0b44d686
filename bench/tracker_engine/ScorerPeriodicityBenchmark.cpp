#include "bench/support/HopTimer.h"
#include "tracker_engine/scorer/CombCorrelation.h"
#include "tracker_engine/scorer/NeighbourSpectrumCheck.h"
#include "tracker_engine/scorer/PitchConfirmation.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
    // A steady tone of six harmonics at MIDI note 57, sample t at rate.
    float Tone (uint64_t t, double rate)
    {
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += 0.3 / h * std::sin (2.0 * std::numbers::pi * h * 220.0 * static_cast<double> (t) / rate + 0.7 * h);
        return static_cast<float> (v);
    }

    struct ToneRing
    {
        std::vector<float> samples = std::vector<float> (CaptureRingView::kLength, 0.0f);
        uint64_t total = 0;
        double rate = 0.0;

        void Append (int32_t count)
        {
            for (int32_t i = 0; i < count; ++i, ++total)
                samples[total % CaptureRingView::kLength] = Tone (total, rate);
        }
        CaptureRingView View() const
        {
            return { samples.data(), static_cast<int32_t> (total % CaptureRingView::kLength) };
        }
    };
}

// One hop's confirmation of a steady note: 32 new decimated samples, the period search, the comb and the odd
// harmonics.
static void ConfirmCandidatePitchPerHop (benchmark::State& state)
{
    ToneRing ring;
    ring.rate = static_cast<double> (state.range (0));
    ring.Append (CaptureRingView::kLength);
    auto confirmation = std::make_unique<PitchConfirmation>();
    HopTimer timer;
    for (auto _ : state)
    {
        ring.Append (128);
        timer.Time ([&] {
            confirmation->BeginHop();
            benchmark::DoNotOptimize (confirmation->Confirm (ring.View(), ring.rate, ring.total, 57.0));
        });
    }
    timer.Report (state);
}
BENCHMARK (ConfirmCandidatePitchPerHop)->Arg (44100)->Arg (48000);

// One neighbour check on a 264-sample residual at 12 kHz: the 2048-point transform, the peak list and the support.
static void CheckNoteAgainstNeighboursPerCall (benchmark::State& state)
{
    auto scratch = std::make_unique<SpectralPeakScratch>();
    constexpr int32_t n = 264;
    std::vector<float> signal (n);
    std::vector<double> window (n);
    for (int32_t j = 0; j < n; ++j)
    {
        signal[static_cast<size_t> (j)] = Tone (static_cast<uint64_t> (j), 12000.0);
        window[static_cast<size_t> (j)] = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * j / (n - 1));
    }
    HopTimer timer;
    for (auto _ : state)
        timer.Time ([&] {
            benchmark::DoNotOptimize (
                CheckNoteAgainstNeighbours (*scratch, signal.data(), window.data(), n, 57, 12000.0));
        });
    timer.Report (state);
}
BENCHMARK (CheckNoteAgainstNeighboursPerCall);

// One candidate's comb correlation on the capture ring.
static void MeasureCombCorrelationPerCall (benchmark::State& state)
{
    ToneRing ring;
    ring.rate = 48000.0;
    ring.Append (CaptureRingView::kLength + 333);
    HopTimer timer;
    for (auto _ : state)
        timer.Time ([&] { benchmark::DoNotOptimize (MeasureCombCorrelation (ring.View(), ring.rate, 57.0f)); });
    timer.Report (state);
}
BENCHMARK (MeasureCombCorrelationPerCall);
