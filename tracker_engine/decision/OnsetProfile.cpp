/*
 * Separates a newly struck note from what was already sounding and then tests whether later
 * snapshots still agree with it. BuildOnsetProfile takes observed minus predicted values,
 * estimates the detuning from how they turn, and splits them by least squares into an old
 * component and a new decaying one for three detuning hypotheses. MeasureHopMatch extrapolates the
 * new component of hypothesis 0 to other snapshots and correlates it with what remains there once
 * the old component is removed. The profile must therefore be built first, with the same phase
 * table.
 */
#include "tracker_engine/decision/OnsetProfile.h"

#include "tracker_engine/decision/DecisionMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace decision73
{
    namespace
    {
        double DetunedNoteHz (int note, float cents) noexcept
        {
            return 440.0 * std::exp2 ((note - 69) / 12.0) * std::exp2 (static_cast<double> (cents) / 1200.0);
        }

        // e^{i·angle} with the angle taken in double precision, for phases over many samples.
        std::complex<float> Turn (double angle) noexcept
        {
            return { static_cast<float> (std::cos (angle)), static_cast<float> (std::sin (angle)) };
        }
    }

    float EstimateCentsFromPhasors (const DetunePhaseTable& phases, int note,
                                    const std::array<std::complex<float>, 6>& phasors) noexcept
    {
        const auto& table = phases.phases[static_cast<size_t> (note - DetunePhaseTable::kFirstNote)];
        std::array<float, DetunePhaseTable::kDetunings> score {};
        size_t best = 0;
        for (size_t k = 0; k < score.size(); ++k)
        {
            // The real part is largest when the table entry turns the phasor back onto the
            // positive real axis, so partials that agree with detuning k add up and the others
            // cancel.
            for (size_t h = 0; h < phasors.size(); ++h)
                score[k] += (phasors[h] * table[k][h]).real();
            if (score[k] > score[best])
                best = k;
        }
        // Written as a negation so that a NaN score also ends in the fallback of 9, as do phasors
        // that are all zero.
        if (! (score[best] >= 1e-10f))
            return 9.0f;
        float shift = 0.0f;
        if (best >= 1 && best + 1 < score.size())
        {
            // The vertex of a parabola through the best score and its two neighbours: scores 1, 4,
            // 3 give d = 4 and a shift of 0.25. At either end of the table a neighbour is missing,
            // so the result stays a whole cent.
            const float d = 2.0f * score[best] - score[best - 1] - score[best + 1];
            if (d > 1e-15f)
                shift = Clamp (0.5f * (score[best + 1] - score[best - 1]) / d, -0.5f, 0.5f);
        }
        // The index becomes an int before the addition because the lowest detuning is negative:
        // index 45 with a lowest value of -36 means 9 cents.
        return static_cast<float> (static_cast<int> (best) + DetunePhaseTable::kLowestCents) + shift;
    }

    OnsetProfile BuildOnsetProfile (const DetunePhaseTable& phases, int note,
                                    const std::array<EvidenceSnapshot, 3>& snapshots) noexcept
    {
        OnsetProfile profile;
        profile.position = snapshots[2].position;
        profile.note = note;

        std::array<std::complex<float>, 6> residualPhasors {};
        std::array<std::complex<float>, 6> observedPhasors {};
        for (size_t i = 0; i < 6; ++i)
        {
            std::array<std::complex<float>, 3> r {};
            float noiseMax = 0.0f;
            float residualMean = 0.0f;
            float modelMean = 0.0f;
            bool present = true;
            for (size_t k = 0; k < 3; ++k)
            {
                const auto& partial = snapshots[k].partials[i];
                present = present && partial.noise > 0.0f;
                r[k] = partial.observed - partial.predicted;
                noiseMax = std::max (noiseMax, partial.noise);
                residualMean += Magnitude (r[k]) / 3.0f;
                modelMean += (partial.latestMagnitude / 2.0f + Magnitude (partial.predicted) / 2.0f) / 3.0f;
            }
            // A partial must be present in all three snapshots, since the turn below needs both
            // span-to-span steps.
            if (! present)
                continue;
            const auto& o0 = snapshots[0].partials[i].observed;
            const auto& o1 = snapshots[1].partials[i].observed;
            const auto& o2 = snapshots[2].partials[i].observed;
            // Each product carries the phase advance over one span. Their sum is as long as the
            // summed magnitudes when both advances agree and shrinks towards 0 when they oppose
            // each other.
            const auto turn = r[1] * std::conj (r[0]) + r[2] * std::conj (r[1]);
            const float turnMagnitude = std::max (Magnitude (r[1] * std::conj (r[0])) + Magnitude (r[2] * std::conj (r[1])), 1e-12f);
            // The agreement of the two turns, scaled by how far the residual stands out from noise
            // and model. With agreeing turns, a residual and model mean of 0.01 each and noise of
            // 0.001, this is 0.01 / 0.02312, or about 0.43.
            const float coherence = Magnitude (turn) / turnMagnitude * residualMean
                                    / (3.0f * noiseMax + modelMean + residualMean + 0.00012f);
            const float g = Clamp (residualMean / (6.0f * noiseMax + 0.0003f), 0.0f, 2.0f);
            profile.coherence[i] = coherence;
            // Dividing by the turn magnitude removes the partial's loudness, so its vote depends
            // on coherence and on g, which is at most 2. The observed phasors below keep their
            // loudness, so strong partials lead that estimate.
            residualPhasors[i] = g * coherence * coherence * turn / turnMagnitude;
            observedPhasors[i] = o1 * std::conj (o0) + o2 * std::conj (o1);
        }
        profile.residualCents = EstimateCentsFromPhasors (phases, note, residualPhasors);
        profile.observedCents = EstimateCentsFromPhasors (phases, note, observedPhasors);

        // The order matters: MeasureHopMatch reads row 0 and pairs it with residualCents. Rows
        // coincide when an estimate falls back to 9.
        const std::array<float, 3> cents { profile.residualCents, 9.0f, profile.observedCents };
        for (size_t e = 0; e < cents.size(); ++e)
        {
            const double hz = DetunedNoteHz (note, cents[e]);
            for (size_t i = 0; i < 6; ++i)
            {
                const float coherence = profile.coherence[i];
                if (! (coherence > 0.0f))
                    continue;
                auto& fit = profile.fits[e][i];
                const auto anchor = snapshots[2].partials[i].basis;
                fit.coherence = coherence;
                fit.anchorBasis = anchor;
                std::array<std::complex<float>, 3> r {}, x {}, y {};
                for (size_t k = 0; k < 3; ++k)
                    r[k] = snapshots[k].partials[i].observed - snapshots[k].partials[i].predicted;
                // The outer residuals lie two spans apart, so half their log ratio is the change
                // per span. A halving gives -0.35 and is held at -0.3; the small offsets keep the
                // logarithm finite for a silent residual.
                fit.decay = Clamp (0.5f * std::log ((Magnitude (r[2]) + 0.00016f) / (Magnitude (r[0]) + 0.00016f)), -0.3f, 0.065f);
                const bool anchored = Magnitude (anchor) > 0.075f;
                // These starting values act as penalties that pull both amplitudes towards 0. The
                // old component is held back harder the more coherent the residual is, which
                // leaves a coherent residual to the new one, and d can never be 0.
                float a = 4.0f * coherence + 0.6f;
                float d = 0.025f;
                std::complex<float> m, u, w;
                for (size_t k = 0; k < 3; ++k)
                {
                    const float tau = static_cast<float> (k) - 2.0f;
                    // Relative to the newest basis, x is 1 at the last snapshot. With a basis too
                    // small to divide by, x stays 0, alpha comes out as 0 and only the new
                    // component is fitted.
                    x[k] = anchored ? snapshots[k].partials[i].basis / anchor : std::complex<float>();
                    const double angle = tau * static_cast<double> (i + 1) * 2.0 * std::numbers::pi * hz
                                         * phases.spanSamples / phases.sampleRate;
                    y[k] = std::exp (fit.decay * tau) * Turn (angle);
                    a += std::norm (x[k]);
                    d += std::norm (y[k]);
                    m += std::conj (x[k]) * y[k];
                    u += std::conj (x[k]) * r[k];
                    w += std::conj (y[k]) * r[k];
                }
                // Eliminates beta from the two normal equations a·alpha + m·beta = u and
                // conj(m)·alpha + d·beta = w, solves for alpha and substitutes back. As y is 1 at
                // tau = 0, beta is the new partial's amplitude at the profile's position.
                const float reduced = std::max (a - std::norm (m) / d, 0.01f);
                const auto alpha = (u - m * w / d) / reduced;
                const auto beta = (w - std::conj (m) * alpha) / d;
                float error = 0.0f;
                for (size_t k = 0; k < 3; ++k)
                    error += std::norm (r[k] - alpha * x[k] - beta * y[k]);
                fit.oldGain = alpha;
                fit.newAmplitude = beta;
                fit.fitError = 0.18f * std::sqrt (error / 3.0f);
                // How far the old gain may be off in later hops. The factor runs from 0.2 at
                // coherence 1 to 0.75 at coherence 0; a coherence of 0.4 gives 0.53.
                fit.tolerance = (0.5f * Magnitude (alpha) + snapshots[2].partials[i].latestMagnitude)
                                    * (0.2f + 0.55f * (1.0f - coherence))
                                + 0.00023f;
            }
        }
        return profile;
    }

    HopMatch MeasureHopMatch (const DetunePhaseTable& phases, const OnsetProfile& profile,
                              const std::array<EvidenceSnapshot, 3>& snapshots) noexcept
    {
        HopMatch match;
        const double hz = DetunedNoteHz (profile.note, profile.residualCents);
        std::array<std::complex<float>, 6> correlation {};
        float explained = 0.0f;
        float residualEnergy = 0.0f;
        float predictedEnergy = 0.0f;
        for (size_t i = 0; i < 6; ++i)
        {
            const auto& fit = profile.fits[0][i];
            if (! (fit.coherence >= 0.28f))
                continue;
            const bool anchored = Magnitude (fit.anchorBasis) > 0.075f;
            const float scale = std::sqrt (fit.coherence / 3.0f);
            float eq = 0.0f, er = 0.0f, dx = 0.0f;
            std::complex<float> sa, sb, sc;
            bool taking = true;
            for (size_t k = 0; k < 3 && taking; ++k)
            {
                const auto& partial = snapshots[k].partials[i];
                // The positions are unsigned, so the difference goes through int64_t to come out
                // negative for snapshots before the profile.
                const auto dt = static_cast<double> (static_cast<int64_t> (snapshots[k].position - profile.position));
                const float s = fit.decay * static_cast<float> (dt / phases.spanSamples);
                // The level is held between e^-1.35 and e^0.2, so a distant hop neither fades the
                // prediction to nothing nor lets it grow without bound.
                const float amplitude = s < -1.35f ? 0.25924024f : std::exp (std::min (s, 0.2f));
                const auto q = amplitude * fit.newAmplitude
                               * Turn (2.0 * std::numbers::pi * hz * static_cast<double> (i + 1) * dt / phases.sampleRate);
                if (! (partial.noise > 0.0f))
                {
                    taking = false;
                    break;
                }
                // The share of 0.075 limits the ratio of prediction to floor to about 13.3, which
                // keeps one loud partial from outweighing the rest.
                const float floor = std::max ({ fit.fitError, 0.075f * Magnitude (q), partial.noise, 0.0002f });
                // One snapshot with too weak a prediction drops the whole partial; its sums are
                // local and reach the totals only after all three snapshots pass.
                if (Magnitude (q) < std::max (1.5f * floor, 0.00035f))
                {
                    taking = false;
                    break;
                }
                const auto x = anchored ? partial.basis / fit.anchorBasis : std::complex<float>();
                const auto r = partial.observed - partial.predicted - fit.oldGain * x;
                const float weight = scale / floor;
                const auto wq = weight * q;
                const auto wr = weight * r;
                // Scaling by the tolerance gives the remaining error of the old gain a unit
                // penalty, which is the 1 added to dx further down.
                const auto wx = weight * fit.tolerance * x;
                eq += std::norm (wq);
                er += std::norm (wr);
                dx += std::norm (wx);
                sa += std::conj (wx) * wq;
                sb += std::conj (wx) * wr;
                sc += std::conj (wq) * wr;
            }
            if (! taking)
                continue;
            const float dxShrunk = dx + 1.0f;
            // Takes out of both prediction and residual what a leftover old component could
            // imitate. Without an anchor sa and sb are 0 and nothing is taken out.
            correlation[i] = sc - std::conj (sa) * sb / dxShrunk;
            predictedEnergy += eq;
            explained += std::max (eq - std::norm (sa) / dxShrunk, 0.0f);
            residualEnergy += std::max (er - std::norm (sb) / dxShrunk, 0.0f);
            ++match.matchedPartials;
        }
        // A single partial is not enough evidence, so the scores keep their initial values and
        // only the count is filled in.
        if (match.matchedPartials < 2)
            return match;
        match.explainedEnergy = explained;
        match.energyRatio = explained / std::max (predictedEnergy, 1e-12f);
        match.errorSpread = residualEnergy / (2.0f * static_cast<float> (match.matchedPartials));
        match.bestTemplateScore = -1e30f;
        for (const auto& row : phases.lagRotations)
        {
            float sum = 0.0f;
            for (size_t i = 0; i < 6; ++i)
                sum += (std::conj (row[i]) * correlation[i]).real();
            // The two factors are 2a and a² for a of about 0.126, so the score is the drop in
            // squared error when the template is subtracted at that amplitude. A sum and explained
            // energy of 100 each give 25.18 - 1.58 = 23.6.
            match.bestTemplateScore = std::max (match.bestTemplateScore, 0.25178507f * sum - 0.0158489309f * explained);
        }
        return match;
    }
}
