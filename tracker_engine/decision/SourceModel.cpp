/*
 * Models a candidate note's partials as sums of harmonics from three rows, each following its
 * row's measured gain and phase. The fit takes the rows' peaks at t, measures bins and row motion
 * at six windows up to t, and turns the motion into one basis value per source and window. Each
 * partial is then solved twice: without the newest window, to score how well the older ones
 * foretell it, and with all six for the stored amplitudes. Windows run oldest first, which the
 * solver's start value and weights rely on.
 */
#include "tracker_engine/decision/SourceModel.h"

#include "tracker_engine/decision/DecisionMath.h"
#include "tracker_engine/decision/PartialBins.h"

#include <cmath>
#include <numbers>

namespace decision73
{
    namespace
    {
        constexpr int kWindows = 6;
        constexpr float kSourceReachHz = 118.0f;

        // A neighbour of -1 fails here, which also keeps the later noteHz lookup from a negative
        // index. Candidate 49 gives an octave below of 37, just above the limit.
        bool IsPeakRow (int note) noexcept { return note > 36 && note < HarmonicKernelBank::kNotes; }

        // The harmonic of rowHz nearest to f (at least 1), and how far it lies from f.
        int NearestHarmonic (float f, float rowHz, float& distance) noexcept
        {
            // For a 200 Hz row, 490 Hz gives harmonic 2 at distance 90. 80 Hz would round to 0,
            // which means no source, so it is raised to 1 at distance 120.
            const int multiple = std::max (static_cast<int> (std::lround (f / rowHz)), 1);
            distance = std::abs (f - static_cast<float> (multiple) * rowHz);
            return multiple;
        }
    }

    std::array<std::complex<float>, 3> SolveSourceAmplitudes (const SourceFit& fit,
                                                              const std::array<std::complex<float>, 3>* basis,
                                                              const std::complex<float>* y, int count) noexcept
    {
        // The start value divides the last observation by source 0's basis there. At a basis
        // magnitude of 0.18 or less it divides by 1 instead, so that a weak basis cannot inflate
        // it.
        const auto newest = basis[count - 1][0];
        const std::complex<float> start = y[count - 1] / (Magnitude (newest) > 0.18f ? newest : std::complex<float> (1.0f));
        std::array<std::complex<float>, 3> c { start, {}, {} };
        for (int sweep = 0; sweep < 8; ++sweep)
        {
            // Each source is solved against what the others leave, using values already updated in
            // this sweep. The sweep count is fixed, with no convergence test.
            for (size_t k = 0; k < 3; ++k)
            {
                if (fit.harmonic[k] == 0)
                    continue;
                // The prior acts as an extra observation: it pulls source 0 towards start and the
                // others towards zero. For active sources it is at least 0.16, so the denominator
                // stays positive.
                std::complex<float> num = k == 0 ? fit.prior[0] * start : std::complex<float>();
                float den = fit.prior[k];
                for (int i = 0; i < count; ++i)
                {
                    const auto& b = basis[i];
                    // Weights rise from 0.5 for the oldest window to 1.0 for the sixth.
                    const float v = 0.5f + 0.1f * static_cast<float> (i);
                    // Adding b[k] * c[k] back leaves the observation minus the other two sources
                    // only.
                    const auto others = y[i] - (b[0] * c[0] + b[1] * c[1] + b[2] * c[2]) + b[k] * c[k];
                    num += v * std::conj (b[k]) * others;
                    den += v * std::norm (b[k]);
                }
                c[k] = { num.real() / den, num.imag() / den };
            }
        }
        return c;
    }

    SourceModel FitNeighbourSources (HarmonicKernelBank& peaks, NoteGridAnalyser& motion, int n, int a, int b,
                                     uint64_t t, const InputRing& ring) noexcept
    {
        SourceModel model;
        if (n < NoteGridAnalyser::kFirstNote || n >= NoteGridAnalyser::kFirstNote + NoteGridAnalyser::kNotes)
            return model;
        const auto span = static_cast<uint64_t> (motion.spanSamples);
        // Keeps t - back from wrapping at the oldest window, three spans back, with a margin of
        // four kernel lengths and 8 samples.
        if (t < 3 * span + 4 * static_cast<uint64_t> (peaks.taps) + 8)
            return model;

        model.position = t;
        model.note = n;
        const std::array<int32_t, 3> rowNotes { n - 12, a, b };
        const std::array<int32_t, 4> keys { n - 12, a, b, n };
        for (size_t k = 0; k < 3; ++k)
        {
            model.rows[k] = FindHarmonicPeaks (peaks, rowNotes[k], keys, t, ring);
            for (const auto& entry : model.rows[k].entries)
                model.strongPeaks += entry.harmonic != 0 ? 1 : 0;
        }

        // Counted in half spans, so the windows lie 3, 2.5, 2, 1.5, 1 and 0 spans before t.
        constexpr std::array<uint64_t, kWindows> spans { 6, 5, 4, 3, 2, 0 };
        std::array<PartialBins, kWindows> bins;
        std::array<float, kWindows> offset {};
        std::array<std::array<RowMotion, 3>, kWindows> rowMotion {};
        for (size_t i = 0; i < kWindows; ++i)
        {
            // Multiplying before halving keeps the half span: with span 1001, five halves give
            // 2502, not 2500.
            const uint64_t back = span * spans[i] / 2;
            offset[i] = -static_cast<float> (static_cast<double> (back) / peaks.sampleRate);
            bins[i] = MeasurePartialBins (motion.grid, n, a, b, t - back, ring);
            for (size_t k = 0; k < 3; ++k)
                rowMotion[i][k] = back == 0 ? RowMotion {} : EstimateRowMotion (peaks, model.rows[k], t, t - back, ring);
        }

        const float noteHz = peaks.noteHz[static_cast<size_t> (n)];
        for (size_t h = 0; h < 6; ++h)
        {
            auto& fit = model.partials[h];
            const float f = static_cast<float> (h + 1) * noteHz;
            for (size_t k = 0; k < 3; ++k)
            {
                const int row = rowNotes[k];
                // A neighbour needs at least one peak, while the octave below may take part
                // without.
                if (! IsPeakRow (row) || (k > 0 && model.rows[k].entries[0].harmonic == 0))
                    continue;
                float distance = 0.0f;
                const int multiple = NearestHarmonic (f, peaks.noteHz[static_cast<size_t> (row)], distance);
                if (! (distance <= kSourceReachHz))
                    continue;
                fit.harmonic[k] = multiple;
                // A neighbour's prior grows with its distance, from 0.22 at an exact match through
                // 0.62 at 59 Hz to 1.02 at the limit, so a poorly aligned row is held closer to
                // zero.
                fit.prior[k] = k == 0 ? 0.16f : 0.8f * distance / kSourceReachHz + 0.22f;
            }
            fit.latestValue = bins[kWindows - 1].value[h];

            std::array<std::array<std::complex<float>, 3>, kWindows> basis {};
            std::array<std::complex<float>, kWindows> y {};
            for (size_t i = 0; i < kWindows; ++i)
            {
                y[i] = bins[i].value[h];
                for (size_t k = 0; k < 3; ++k)
                {
                    if (fit.harmonic[k] == 0)
                        continue;
                    const float rowHz = peaks.noteHz[static_cast<size_t> (rowNotes[k])];
                    // The angle is that of the row's fundamental; the harmonic number then
                    // multiplies both the nominal turn and the measured shift.
                    const float angle = static_cast<float> (2.0 * std::numbers::pi * rowHz * offset[i]) + rowMotion[i][k].shift;
                    basis[i][k] = Polar (rowMotion[i][k].gain, angle * static_cast<float> (fit.harmonic[k]));
                }
            }
            // The count leaves the newest window out, so the prediction below is tested on a value
            // the fit has not seen.
            const auto older = SolveSourceAmplitudes (fit, basis.data(), y.data(), kWindows - 1);
            const auto& newestBasis = basis[kWindows - 1];
            const auto predicted = newestBasis[0] * older[0] + newestBasis[1] * older[1] + newestBasis[2] * older[2];
            // An exact prediction scores 1, an error as large as the partial itself about 1/3. The
            // small addend keeps silent partials finite.
            fit.consistency = 1.0f / (2.0f * Magnitude (fit.latestValue - predicted) / (Magnitude (fit.latestValue) + 0.00025f) + 1.0f);
            fit.amplitude = SolveSourceAmplitudes (fit, basis.data(), y.data(), kWindows);
        }
        return model;
    }
}
