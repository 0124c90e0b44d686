/*
 * Extrapolates a fitted PartialMotion to a later evaluation point and refits it against three
 * recent measurements. For each partial the measurements are split into the old partial, held near
 * the model, and a fresh component with its own drift and decay taken from the model's errors.
 * Both are then carried lookAhead spans onward, as baseline and scale, with a noise estimate. The
 * older measurements must be oldest first and one span apart, the last at the evaluation point.
 */
#include "tracker_engine/decision/PartialPrediction.h"

#include "tracker_engine/decision/DecisionMath.h"

#include <cmath>

namespace decision73
{
    namespace
    {
        // exp of x, with a floor of e^-2.5 below -2.5 and a ceiling at e^0.42.
        float SafeExp (float x) noexcept { return x < -2.5f ? 0.082085f : std::exp (std::min (x, 0.42f)); }

        // Combines a level change and a turn in one factor, with the level limited so that long
        // extrapolation neither vanishes nor blows up.
        std::complex<float> Turn (float logLevel, float angle) noexcept { return Polar (SafeExp (logLevel), angle); }

        float Power (std::complex<float> value) noexcept { return value.real() * value.real() + value.imag() * value.imag(); }
    }

    PartialPrediction PredictPartials (const NoteGridAnalyser& analyser, int note, const PartialMotion& motion,
                                       uint64_t evaluation, int lookAhead, const std::array<PartialBins, 3>& older,
                                       const PartialBins& newest) noexcept
    {
        PartialPrediction prediction;
        prediction.reference = newest;
        const int span = analyser.spanSamples;
        // The reference is already set, so callers get it even without a refit. With a span of 964
        // the evaluation must lie at least 2506 samples after the motion's position, which places
        // the oldest of the three measurements after the fitted windows' end and keeps the
        // subtraction below from wrapping.
        if (motion.position == 0 || motion.position + static_cast<uint64_t> (std::trunc (2.6 * span)) > evaluation)
            return prediction;
        const float spans = static_cast<float> (evaluation - motion.position) / static_cast<float> (span);
        const auto ahead = static_cast<float> (lookAhead);
        constexpr float weights[3] { 0.55f, 0.8f, 1.0f };

        const auto& steps = analyser.phaseSteps[static_cast<size_t> (note - NoteGridAnalyser::kFirstNote)];
        for (size_t h = 0; h < prediction.refit.size(); ++h)
        {
            if (! (older[2].noise[h] > 0.0f))
                continue;
            const auto rotation = steps[h].rotation;
            const float theta = steps[h].phase;
            const float tolerance = steps[h].weight;
            const auto& entry = motion.partials[h];

            // Turning the two older values forward by their nominal advance puts all three in the
            // frame of the evaluation point, so the factors below need only drift and decay.
            const std::complex<float> observed[3] { (older[0].value[h] * rotation) * rotation, older[1].value[h] * rotation,
                                                    older[2].value[h] };
            const auto model = entry.latest * std::complex<float> (std::cos (spans * theta), std::sin (spans * theta))
                               * Turn (spans * entry.logDecay, spans * entry.phaseDrift);
            std::complex<float> modelFactor[3];
            std::complex<float> error[3];
            for (int k = -2; k <= 0; ++k)
            {
                const auto i = static_cast<size_t> (k + 2);
                modelFactor[i] = Turn (static_cast<float> (k) * entry.logDecay, static_cast<float> (k) * entry.phaseDrift);
                error[i] = observed[i] - model * modelFactor[i];
            }
            // The errors are treated as a second tone: their turn and level change per span give
            // the fresh component its own motion.
            const auto turning = error[1] * std::conj (error[0]) + error[2] * std::conj (error[1]);
            const float newDrift = Clamp (std::atan2 (turning.imag(), turning.real()), -tolerance, tolerance);
            const float newDecay
                = Clamp (0.5f * std::log ((Magnitude (error[2]) + 0.00012f) / (Magnitude (error[0]) + 0.00012f)), -0.55f, 0.12f);
            std::complex<float> basis[3];
            for (int k = -2; k <= 0; ++k)
                basis[static_cast<size_t> (k + 2)] = Turn (static_cast<float> (k) * newDecay, static_cast<float> (k) * newDrift);

            // The old amplitude is pulled towards the model with a strength of 0.65 at coherence 0
            // up to 4.65 at coherence 1. The prior must enter both g00 and r0; in g00 alone it
            // would pull towards 0 instead.
            const float prior = 4.0f * entry.coherence + 0.65f;
            float g00 = prior;
            float g11 = 0.018f;
            std::complex<float> g01;
            std::complex<float> r0 = prior * model;
            std::complex<float> r1;
            for (size_t i = 0; i < 3; ++i)
            {
                g00 += weights[i] * Power (modelFactor[i]);
                g11 += weights[i] * Power (basis[i]);
                g01 += weights[i] * (std::conj (modelFactor[i]) * basis[i]);
                r0 += weights[i] * (std::conj (modelFactor[i]) * observed[i]);
                r1 += weights[i] * (std::conj (basis[i]) * observed[i]);
            }
            // Solves the two weighted normal equations by eliminating the fresh amplitude first.
            // The start value of g11 keeps the divisor above 0 and pulls the fresh amplitude
            // slightly towards 0.
            const float schur = std::max (g00 - Power (g01) / g11, 0.01f);
            const auto old = (r0 - g01 * r1 / g11) / schur;
            const auto fresh = (r1 - std::conj (g01) * old) / g11;

            float misfit = 0.0f;
            for (size_t i = 0; i < 3; ++i)
                misfit += weights[i] * Power (observed[i] - old * modelFactor[i] - fresh * basis[i]);
            // 2.35 is the sum of the three weights, so the root is a weighted RMS error.
            const float noise = 0.16f * std::sqrt (misfit / 2.35f) + older[2].noise[h];

            const std::complex<float> carry (std::cos (ahead * theta), std::sin (ahead * theta));
            auto& refit = prediction.refit[h];
            // The nominal phase applies to both components, while each keeps its own drift and
            // decay. A lookAhead of 1 means one span past the evaluation point.
            refit.baseline = old * (carry * Turn (ahead * entry.logDecay, ahead * entry.phaseDrift));
            refit.scale = fresh * (carry * Turn (ahead * newDecay, ahead * newDrift));
            refit.noise = noise;
        }
        return prediction;
    }
}
