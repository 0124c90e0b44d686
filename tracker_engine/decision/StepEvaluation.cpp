/*
 * Decides from four kernel frames whether a note's steady rotation is still as strong as its
 * reference predicts. For each partial, the nominal advance is removed from the frames, and two
 * models holding only the remaining rotation are fitted to them jointly. The second model's share
 * at the last frame is compared with an expected level and its uncertainty, and the partials then
 * vote. Frames and models must share the same nominal advance and frame order, or the fit loses
 * its meaning.
 */
#include "tracker_engine/decision/StepEvaluation.h"

#include "tracker_engine/decision/DecimatedKernel.h"
#include "tracker_engine/decision/DecisionMath.h"

#include <algorithm>
#include <cmath>

namespace decision73
{
    namespace
    {
        // The nominal advance of partial (index) over 256 samples.
        float PartialAdvance (int sampleRate, int note, int partial) noexcept
        {
            // Left unwrapped because ExtraAdvance scales the whole turn: the first partial of a
            // 440 Hz note at 48000 advances about 14.7 radians, more than two turns.
            return static_cast<float> (partial + 1) * kTwoPi * NoteHz (note) * 256.0f / static_cast<float> (sampleRate);
        }

        // The extra advance of a partial cents sharp.
        float ExtraAdvance (float advance, float cents) noexcept
        {
            // The factor is ln(2) / 1200, so expm1 gives the frequency ratio minus 1 without
            // losing precision at small cents. 10 cents on 14.7 radians add about 0.085.
            return advance * std::expm1 (cents * 0.0005776227f);
        }
    }

    RotationModels BuildRotationModels (int sampleRate, const StepReference& reference, int partial,
                                        const SubOctaveEstimate& estimate) noexcept
    {
        RotationModels models;
        const float advance = PartialAdvance (sampleRate, reference.note, partial);
        const float offset = reference.partials[static_cast<size_t> (partial)].centsOffset;
        models.first[0] = { 1.0f, 0.0f };
        // Each pair leads from one frame to the next, so ratios and angles accumulate: three
        // ratios of 0.9 leave the last frame at magnitude 0.729.
        for (size_t k = 0; k < estimate.size(); ++k)
            models.first[k + 1] = models.first[k] * estimate[k].levelRatio
                                  * std::polar (1.0f, ExtraAdvance (advance, estimate[k].cents + offset));
        const float steady = ExtraAdvance (advance, reference.cents);
        for (size_t k = 0; k < models.second.size(); ++k)
            models.second[k] = std::polar (1.0f, static_cast<float> (k) * steady);
        return models;
    }

    PartialFrames DemodulatePartial (int sampleRate, const StepReference& reference, const KernelHistory& history,
                                     int partial) noexcept
    {
        PartialFrames frames {};
        const float advance = PartialAdvance (sampleRate, reference.note, partial);
        // A partial exactly at nominal pitch becomes constant; a sharp one keeps turning by its
        // extra advance, which is what the models describe.
        for (size_t k = 0; k < frames.size(); ++k)
            frames[k] = history[k][static_cast<size_t> (partial)] * std::polar (1.0f, -static_cast<float> (k) * advance);
        return frames;
    }

    // Solves the two-model least squares by orthogonalising: the frames are projected on the first
    // model, the second model is stripped of its part along the first, and the remainder is
    // projected on what is left.
    TwoModelFit FitTwoModels (const PartialFrames& y, const std::array<std::complex<float>, 4>& first,
                              const std::array<std::complex<float>, 4>& second) noexcept
    {
        TwoModelFit fit;
        float firstEnergy = 0.0f;
        std::complex<float> alongFirst, overlap;
        for (size_t k = 0; k < 4; ++k)
        {
            firstEnergy += std::norm (first[k]);
            alongFirst += std::conj (first[k]) * y[k];
            overlap += std::conj (first[k]) * second[k];
        }
        firstEnergy = std::max (firstEnergy, 1e-10f);
        const auto a = alongFirst / firstEnergy;
        const auto p = overlap / firstEnergy;
        std::array<std::complex<float>, 4> rest {}, orthogonal {};
        float secondEnergy = 0.0f;
        std::complex<float> alongSecond;
        for (size_t k = 0; k < 4; ++k)
        {
            rest[k] = y[k] - a * first[k];
            orthogonal[k] = second[k] - p * first[k];
            secondEnergy += std::norm (orthogonal[k]);
            alongSecond += std::conj (orthogonal[k]) * rest[k];
        }
        // Near 0 when both rotations are alike and the frames cannot separate them; at most about
        // 4 for a second model of unit values.
        fit.secondEnergy = std::max (secondEnergy, 0.0f);
        fit.meanSecondEnergy = 0.25f * fit.secondEnergy;
        const auto b = alongSecond / std::max (fit.secondEnergy, 1e-8f);
        fit.secondAtLast = b * second[3];
        // The first coefficient loses p * b because the second model, taken whole, already carries
        // that much of the first.
        fit.firstAtLast = (a - p * b) * first[3];
        float firstOnly = 0.0f;
        float both = 0.0f;
        for (size_t k = 0; k < 4; ++k)
        {
            firstOnly += std::norm (rest[k]);
            both += std::norm (rest[k] - b * orthogonal[k]);
        }
        fit.rmsFirstOnly = std::sqrt (std::max (firstOnly, 0.0f) * 0.25f);
        fit.rmsBoth = std::sqrt (std::max (both, 0.0f) * 0.25f);
        return fit;
    }

    StepEvaluation EvaluateStep (int sampleRate, const StepReference& reference, uint64_t position,
                                 const KernelHistory& history, const SubOctaveEstimate& estimate) noexcept
    {
        StepEvaluation evaluation;
        // Also keeps the unsigned difference for elapsed from wrapping.
        if (! reference.valid || position < reference.start)
            return evaluation;
        evaluation.validFrames = 3;
        for (const auto& pair : estimate)
        {
            // A pair without agreement costs one valid frame, yet its cents still enter the mean.
            if (pair.agreeing < 1)
                --evaluation.validFrames;
            evaluation.meanCents += pair.cents / 3.0f;
        }
        const auto elapsed = static_cast<float> (position - reference.start);
        for (int i = 0; i < 6; ++i)
        {
            const auto& partial = reference.partials[static_cast<size_t> (i)];
            auto& check = evaluation.partials[static_cast<size_t> (i)];
            const auto models = BuildRotationModels (sampleRate, reference, i, estimate);
            check.fit = FitTwoModels (DemodulatePartial (sampleRate, reference, history, i), models.first, models.second);
            // Elapsed time in 16 ms units times the decay: a decay of -0.1 after 160 ms gives s =
            // -1 and w = 0.37. The lower limit is exp(-1.35), so the expected level stops falling
            // at about 26 percent; the upper limit is exp(0.2), about 1.22.
            const float s = elapsed * partial.decay / (0.016f * static_cast<float> (sampleRate));
            const float w = s < -1.35f ? 0.25924024f : std::exp (std::min (s, 0.2f));
            check.expected = w * 0.12589253f * partial.level;
            // Noise is divided by the root of the separable energy, as for a least-squares
            // coefficient: energy 4 halves it, energy 0.04 makes it five times larger.
            check.uncertainty = std::hypot (partial.noise, 0.75f * check.fit.rmsBoth)
                                / std::sqrt (std::max (check.fit.secondEnergy, 0.00001f));
            // A partial votes only if at least two pairs agree, its reference is usable, the
            // models are separable and the expected level stands clear of the uncertainty.
            if (evaluation.validFrames >= 2 && partial.usable && partial.coherence >= 0.18f
                && check.fit.meanSecondEnergy >= 0.012f && 1.8f * check.uncertainty <= check.expected)
                check.tested = check.expected > 0.0001f;
            if (! check.tested)
                continue;
            const float g = Magnitude (check.fit.secondAtLast);
            // The thresholds leave a gap in which a partial is neither: with expected 0.1 and
            // uncertainty 0.02, it is present above 0.072 and missing below 0.053.
            check.present = g > std::max (0.72f * check.expected, 2.0f * check.uncertainty);
            check.missing = g + 0.65f * check.uncertainty < 0.66f * check.expected;
            ++evaluation.testedPartials;
            evaluation.presentPartials += check.present ? 1 : 0;
            evaluation.missingPartials += check.missing ? 1 : 0;
            // The cap bounds one partial's weight and also absorbs the infinity from a zero
            // uncertainty.
            evaluation.levelRatioSum += std::min (check.expected / check.uncertainty, 16.0f);
        }
        // A single present partial blocks absence. Two missing partials that barely pass the 1.8
        // test add only about 3.6, too little for the 6 needed, so both flags can stay false.
        evaluation.absent = evaluation.missingPartials >= 2 && evaluation.presentPartials == 0
                            && evaluation.levelRatioSum >= 6.0f;
        evaluation.present = evaluation.presentPartials >= 2;
        return evaluation;
    }
}
