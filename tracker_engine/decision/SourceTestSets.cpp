/*
 * Prepares two predictions of a candidate's partials at t: the refit from three older windows, and
 * a copy whose baselines move towards the source model's prediction. The rows' motion since the
 * model was built becomes one basis value per source, which the model's amplitudes then weigh. How
 * far a baseline moves depends on the partial's consistency and on how well row 0 still matches.
 * With an unbuilt motion or model, or too early a position, the sets are returned empty.
 */
#include "tracker_engine/decision/SourceTestSets.h"

#include "tracker_engine/decision/DecisionMath.h"
#include "tracker_engine/decision/PartialPrediction.h"

#include <numbers>

namespace decision73
{
    std::array<std::complex<float>, 3> SourceBasis (float seconds, const HarmonicKernelBank& peaks,
                                                    const SourceModel& model, const SourceFit& fit,
                                                    const std::array<RowMotion, 3>& rowMotion, bool unitMotion) noexcept
    {
        std::array<std::complex<float>, 3> basis {};
        for (size_t k = 0; k < 3; ++k)
        {
            // An inactive source keeps basis 0, so its amplitude drops out of the sum. The test
            // precedes the noteHz lookup because an unbuilt row has note -1.
            if (fit.harmonic[k] == 0)
                continue;
            const float gain = unitMotion ? 1.0f : rowMotion[k].gain;
            const float shift = unitMotion ? 0.0f : rowMotion[k].shift;
            const float rowHz = peaks.noteHz[static_cast<size_t> (model.rows[k].note)];
            // This is the phase formula of FitNeighbourSources, with time counted from the model's
            // position, so the amplitudes fitted there apply unchanged.
            basis[k] = Polar (gain, static_cast<float> (fit.harmonic[k]) * (static_cast<float> (2.0 * std::numbers::pi * rowHz * seconds) + shift));
        }
        return basis;
    }

    std::array<RowMotion, 3> ModelRowMotion (HarmonicKernelBank& peaks, const SourceModel& model, uint64_t position,
                                             const InputRing& ring) noexcept
    {
        std::array<RowMotion, 3> rowMotion {};
        for (size_t k = 0; k < 3; ++k)
        {
            // Match 1 lets a partial's consistency count in full towards modelScore when row 0 has
            // no peaks, although the blend then stays off.
            rowMotion[k] = model.rows[k].entries[0].harmonic != 0
                               ? EstimateRowMotion (peaks, model.rows[k], model.position, position, ring)
                               : RowMotion { 1.0f, 0.0f, 1.0f };
        }
        return rowMotion;
    }

    SourceTestSets EvaluateSourceTests (HarmonicKernelBank& peaks, NoteGridAnalyser& motionAnalyser,
                                        const PartialMotion& motion, const SourceModel& model, int a, int b,
                                        uint64_t t, const InputRing& ring) noexcept
    {
        SourceTestSets sets;
        const auto span = static_cast<uint64_t> (motionAnalyser.spanSamples);
        // The oldest window lies 4 spans before t, so it stays 0.65 span clear of the model's
        // position: with span 1000 and a model at 10000, t starts at 14650 and that window at
        // 10650. The second bound keeps t - 4 * span from wrapping.
        if (model.position == 0 || motion.position == 0
            || model.position + static_cast<uint64_t> (4.65 * static_cast<double> (span)) > t || t < 5 * span)
            return sets;

        const int note = model.note;
        const std::array<PartialBins, 3> older { MeasurePartialBins (motionAnalyser.grid, note, a, b, t - 4 * span, ring),
                                                 MeasurePartialBins (motionAnalyser.grid, note, a, b, t - 3 * span, ring),
                                                 MeasurePartialBins (motionAnalyser.grid, note, a, b, t - 2 * span, ring) };
        // Evaluation is the last of the older windows, and two spans of look-ahead from there land
        // on t, where newest is measured.
        const auto prediction = PredictPartials (motionAnalyser, note, motion, t - 2 * span, 2, older,
                                                 MeasurePartialBins (motionAnalyser.grid, note, a, b, t, ring));
        sets.refit = prediction.refit;
        sets.reference = prediction.reference;
        // Copied before the loop, so skipped partials keep the refit baseline; scale and noise
        // stay equal in both sets.
        sets.sourceBlend = sets.refit;

        const auto rowMotion = ModelRowMotion (peaks, model, t, ring);
        const auto seconds = static_cast<float> (static_cast<double> (t - model.position) / peaks.sampleRate);
        sets.strongPeaks = model.strongPeaks;
        const bool rowZeroHasPeak = model.rows[0].entries[0].harmonic != 0;

        int processed = 0;
        float scoreSum = 0.0f;
        for (size_t h = 0; h < 6; ++h)
        {
            auto& blend = sets.sourceBlend[h];
            // A partial without positive noise is left out of both the blend and the mean score.
            if (! (sets.refit[h].noise > 0.0f))
                continue;
            const auto& fit = model.partials[h];
            const float w = fit.consistency * rowMotion[0].match;
            scoreSum += w;
            ++processed;
            const auto basis = SourceBasis (seconds, peaks, model, fit, rowMotion, false);
            const auto predicted = fit.amplitude[0] * basis[0] + fit.amplitude[1] * basis[1] + fit.amplitude[2] * basis[2];
            // The blend is off up to w = 0.13 and complete from 0.77; w = 0.45 moves the baseline
            // halfway. Without a row 0 peak the refit stands.
            const float lambda = rowZeroHasPeak ? Clamp ((w - 0.13f) / 0.64f, 0.0f, 1.0f) : 0.0f;
            blend.baseline += lambda * (predicted - blend.baseline);
        }
        if (processed > 0)
            sets.modelScore = scoreSum / static_cast<float> (processed);
        return sets;
    }
}
