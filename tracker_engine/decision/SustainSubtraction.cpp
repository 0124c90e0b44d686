/*
 * Predicts how much of a note's partials comes from sound that was already ringing, and subtracts
 * it from a kernel history. For each frame, the input at four positions 256 samples apart is
 * projected onto slow modulation shapes around each partial. The three older projections choose
 * and fit one or two atoms, and the newest one tests whether that fit carries forward. A partial
 * is corrected only as far as both agree. Projections, predictions and atom envelopes are cached
 * by note and detuning, so the caller has to keep the caches between calls to gain from them.
 */
#include "tracker_engine/decision/SustainSubtraction.h"

#include "tracker_engine/decision/DecisionMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace decision73
{
    namespace
    {
        constexpr int kMaximumSustainTaps = 540;
        constexpr std::array<float, 3> kProjectionWeights { 0.55f, 0.78f, 1.0f };
        // The sum of the three weights above; the two have to change together.
        constexpr float kWeightSum = 2.33f;

        using Envelope = SustainEnvelopes::Envelope;

        // The atom's envelope as each older projection would see it: turned back by its advance to the newest.
        Envelope RotatedEnvelope (const ModulationKernelBank::OffsetProjection& atom, float step) noexcept
        {
            Envelope envelope {};
            for (size_t p = 0; p < envelope.size(); ++p)
            {
                // The oldest projection, p = 0, lies three steps before the newest and p = 2 lies
                // one step before it, so the turns are -3, -2 and -1 steps.
                const auto turn = std::polar (1.0f, -static_cast<float> (3 - p) * step);
                for (size_t m = 0; m < 4; ++m)
                    envelope[p][m] = turn * atom.projections[m];
            }
            return envelope;
        }

        // Σ_p g_p Σ_m conj(a) · b.
        std::complex<float> Inner (const Envelope& a, const std::array<SustainProjection, 4>& projections, size_t h) noexcept
        {
            std::complex<float> sum;
            // Stops at the three older projections; the newest stays out of the fit so that it can
            // test it.
            for (size_t p = 0; p < 3; ++p)
            {
                std::complex<float> row;
                for (size_t m = 0; m < 4; ++m)
                    row += std::conj (a[p][m]) * projections[p][h][m];
                sum += kProjectionWeights[p] * row;
            }
            return sum;
        }

        // The first argument is the conjugated one, so swapping the arguments conjugates the
        // result.
        std::complex<float> Inner (const Envelope& a, const Envelope& b) noexcept
        {
            std::complex<float> sum;
            for (size_t p = 0; p < 3; ++p)
            {
                std::complex<float> row;
                for (size_t m = 0; m < 4; ++m)
                    row += std::conj (a[p][m]) * b[p][m];
                sum += kProjectionWeights[p] * row;
            }
            return sum;
        }

        // Near zero the quotient would become 0 / 0, so its limit of 1 is returned.
        float Sinc (float x) noexcept { return std::abs (x) < 0.000001f ? 1.0f : std::sin (x) / x; }
    }

    // Multiplies the decimated input by each partial's detuned kernel and sums the product against
    // four basis shapes, giving four coefficients per partial. An unsupported request returns all
    // zeros, which the prediction then skips for lack of energy.
    SustainProjection ProjectSustain (const ModulationKernelBank& bank, int note, uint64_t position, int centsIndex,
                                      const InputRing& ring) noexcept
    {
        SustainProjection projection {};
        const int taps = bank.taps;
        // Besides the note range, this keeps taps within the fixed buffer below and requires
        // enough input before position.
        if (note < ModulationKernelBank::kFirstNote || note >= ModulationKernelBank::kFirstNote + ModulationKernelBank::kNotes
            || taps > kMaximumSustainTaps || position < 4 * static_cast<uint64_t> (taps) + 4)
            return projection;
        std::array<float, kMaximumSustainTaps> x;
        DecimateRing (ring, position, taps, x.data());
        const auto& slots = bank.notes[static_cast<size_t> (note - ModulationKernelBank::kFirstNote)];
        for (size_t h = 0; h < slots.size(); ++h)
        {
            // The offset of 4 maps -4..4 onto entries 0..8; the index is expected to be in range
            // already.
            const auto& kernel = slots[h].detuned[static_cast<size_t> (centsIndex + 4)];
            std::array<std::complex<float>, 4> sum {};
            const size_t length = std::min (kernel.size(), static_cast<size_t> (taps));
            for (size_t i = 0; i < length; ++i)
            {
                const auto d = x[i] * kernel[i];
                for (size_t m = 0; m < 4; ++m)
                    sum[m] += bank.basis[i][m] * d;
            }
            projection[h] = sum;
        }
        return projection;
    }

    SustainPrediction PredictSustainedPartials (const ModulationKernelBank& bank, int note,
                                                const std::array<SustainProjection, 4>& projections, int centsIndex,
                                                SustainEnvelopes& kept) noexcept
    {
        SustainPrediction prediction;
        const float f = NoteHz (note);
        const auto rate = static_cast<float> (bank.sampleRate);
        const auto responseTaps = static_cast<float> (bank.shortTaps);
        const float detune = std::exp2 (static_cast<float> (10 * centsIndex) / 1200.0f);
        // The phase an atom gains over 256 samples, at its own offset from the detuned partial.
        const auto step = [&] (const ModulationKernelBank::OffsetProjection& atom, float shifted) {
            return kTwoPi * (atom.offsetHz + shifted) * 256.0f / rate;
        };
        // The envelopes are rebuilt only when the note or the detuning changes. The bank is not
        // part of this test, so a SustainEnvelopes object belongs to one bank. Atoms under 0.024
        // energy are left unfilled, and both searches below skip them by the same limit.
        if (kept.note != note || kept.centsIndex != centsIndex)
        {
            kept.note = note;
            kept.centsIndex = centsIndex;
            for (size_t h = 0; h < 6; ++h)
            {
                const float shifted = static_cast<float> (h + 1) * f * detune;
                for (size_t k = 0; k < bank.offsets.size(); ++k)
                    if (bank.offsets[k].energy >= 0.024f)
                        kept.envelopes[h][k] = RotatedEnvelope (bank.offsets[k], step (bank.offsets[k], shifted));
            }
        }
        // Each atom's correlation for the partial, kept for the search of a second atom.
        std::array<std::complex<float>, ModulationKernelBank::kOffsets> correlations;
        for (size_t h = 0; h < 6; ++h)
        {
            const float harmonic = static_cast<float> (h + 1);
            const float shifted = harmonic * f * detune;
            const auto& envelopes = kept.envelopes[h];
            std::array<float, 4> energy {};
            for (size_t p = 0; p < 4; ++p)
                for (size_t m = 0; m < 4; ++m)
                    energy[p] += std::norm (projections[p][h][m]);
            const float older = kProjectionWeights[0] * energy[0] + kProjectionWeights[1] * energy[1] + energy[2];
            // Both the newest energy and the weighted mean of the older ones have to reach the
            // floor, which also keeps the later divisions by them away from zero.
            if (std::min (energy[3], older / kWeightSum) < 0.0000000225f)
                continue;

            int best = -1;
            float bestScore = 0.0f;
            std::complex<float> bestCorrelation;
            for (size_t k = 0; k < bank.offsets.size(); ++k)
            {
                const auto& atom = bank.offsets[k];
                if (! (atom.energy >= 0.024f))
                    continue;
                const auto correlation = Inner (envelopes[k], projections, h);
                correlations[k] = correlation;
                // The share of the older energy that this atom takes up in a least-squares fit.
                // Turning an envelope leaves its magnitudes alone, so the weight sum times the
                // atom's energy serves as the squared norm.
                const float score = std::norm (correlation) / (kWeightSum * atom.energy);
                if (best < 0 || score > bestScore)
                {
                    best = static_cast<int> (k);
                    bestScore = score;
                    bestCorrelation = correlation;
                }
            }
            if (best < 0 || ! (bestScore >= 0.12f * older))
                continue;
            const auto& first = bank.offsets[static_cast<size_t> (best)];
            const float firstNorm = kWeightSum * first.energy;
            const auto& firstEnvelope = envelopes[static_cast<size_t> (best)];
            // Tests amplitudes on the newest projection, which had no part in fitting them.
            // Envelopes are turned relative to that projection, so the atoms apply here without a
            // turn. The result is 1 for a perfect match and falls below 0 when subtracting makes
            // things worse.
            const auto explainedBy = [&] (std::complex<float> a, const ModulationKernelBank::OffsetProjection* second,
                                          std::complex<float> b) {
                float residual = 0.0f;
                for (size_t m = 0; m < 4; ++m)
                {
                    auto rest = projections[3][h][m] - a * first.projections[m];
                    if (second != nullptr)
                        rest -= b * second->projections[m];
                    residual += std::norm (rest);
                }
                return 1.0f - residual / energy[3];
            };
            std::complex<float> amplitude = bestCorrelation / firstNorm;
            const float singleExplained = explainedBy (amplitude, nullptr, {});
            float explained = singleExplained;
            float ratio = bestScore / older;
            const ModulationKernelBank::OffsetProjection* pair = nullptr;
            std::complex<float> pairAmplitude;
            std::complex<float> firstAmplitude = amplitude;
            // A second atom has to take up at least 7.5 % of the older energy, and after that at
            // least as much as the best pair so far.
            float bestGain = 0.075f * older;
            for (size_t j = 0; j < bank.offsets.size(); ++j)
            {
                const auto& atom = bank.offsets[j];
                // The distance test also rules out the first atom itself.
                if (! (std::abs (atom.offsetHz - first.offsetHz) >= 16.0f) || ! (atom.energy >= 0.024f))
                    continue;
                // The second atom's inner product with the first, conjugated on the second.
                const auto overlap = Inner (envelopes[j], firstEnvelope);
                // What is left of the second atom's squared norm once its part along the first is
                // removed. Nearly parallel atoms would give huge opposing amplitudes, so 16 % has
                // to remain: a normalised overlap of 0.9 leaves 0.19 and passes, 0.95 leaves about
                // 0.10 and does not.
                const float orthogonal = kWeightSum * atom.energy - std::norm (overlap) / firstNorm;
                if (! (orthogonal >= 0.16f * kWeightSum * atom.energy))
                    continue;
                // The second atom's correlation with what the first leaves over, had without
                // another pass through the projections.
                const auto rest = correlations[j] - overlap * amplitude;
                const float gain = std::norm (rest) / orthogonal;
                if (! (gain >= bestGain))
                    continue;
                const auto b = rest / orthogonal;
                // The first amplitude was fitted alone, so the part now covered by the second atom
                // is taken back out of it.
                const auto a = amplitude - std::conj (overlap) * b / firstNorm;
                const float pairExplained = explainedBy (a, &atom, b);
                if (! (pairExplained >= singleExplained + 0.07f))
                    continue;
                bestGain = gain;
                pair = &atom;
                pairAmplitude = b;
                firstAmplitude = a;
                explained = pairExplained;
                ratio = (bestScore + gain) / older;
            }

            // The weaker of the fit to the older projections and the test on the newest decides.
            // The strength s rises from 0 at r = 0.18 to 1 at r = 0.73; r = 0.455 gives 0.5.
            const float r = std::min (ratio, explained);
            if (! (r > 0.18f))
                continue;
            const float s = Clamp ((r - 0.18f) / 0.55f, 0.0f, 1.0f);
            const auto term = [&] (const ModulationKernelBank::OffsetProjection& atom, std::complex<float> alpha) {
                // The offset is taken from the undetuned harmonic, so it contains both the atom's
                // own offset and the detuning.
                const float offset = atom.offsetHz + shifted - harmonic * f;
                const float x = 2.0f * kTwoPi * responseTaps * offset / rate;
                // The response of a Hann window spanning four times shortTaps samples, scaled to 1
                // at offset zero: x = π gives 0.5 and x = 2π gives 0. The rotation on the next
                // line accounts for a delay of about half that span.
                const float g = Sinc (x) + 0.5f * (Sinc (x - std::numbers::pi_v<float>) + Sinc (x + std::numbers::pi_v<float>));
                return g * std::polar (1.0f, -kTwoPi * (2.0f * responseTaps - 1.0f) * offset / rate) * alpha;
            };
            auto v = term (first, firstAmplitude);
            if (pair != nullptr)
                v += term (*pair, pairAmplitude);
            prediction.value[h] = s * v;
            // An amplitude for the unexplained remainder, growing with the correction: r = 0.75
            // gives s = 1 and half the predicted magnitude. The floor keeps at least a tenth of it
            // even for a near-perfect fit.
            prediction.level[h] = std::sqrt (std::max (1.0f - r, 0.01f)) * Magnitude (s * v) * s;
            prediction.flag[h] = true;
        }
        return prediction;
    }

    KernelHistory SubtractSustainedPartials (const ModulationKernelBank& bank, int note, uint64_t position,
                                             const InputRing& ring, std::array<SustainCacheEntry, 24>& cache,
                                             SustainEnvelopes& envelopes, KernelHistory history,
                                             std::array<float, 6>& levels, uint32_t& flags, float cents) noexcept
    {
        // The oldest projection of the first frame lies 1536 samples back, and the unsigned
        // subtraction would wrap below that.
        if (position < 1536)
            return history;
        // Rounds to tens of cents and limits the result: 27 cents becomes 3, and 55 cents becomes
        // 4.
        const int centsIndex = std::clamp (static_cast<int> (std::lroundf (cents / 10.0f)), -4, 4);
        for (size_t j = 0; j < history.size(); ++j)
        {
            const uint64_t q = position - 768 + 256 * j;
            std::array<SustainProjection, 4> projections;
            SustainCacheEntry* newest = nullptr;
            for (size_t p = 0; p < projections.size(); ++p)
            {
                const uint64_t at = q - 768 + 256 * p;
                // Positions 256 apart land two slots apart, and one call touches seven of them,
                // 1536 samples from first to last, so they never evict each other among 24 slots.
                // The position is compared as well, because later positions reuse the slots.
                auto& entry = cache[static_cast<size_t> ((at / 128) % cache.size())];
                // Replacing the whole entry also drops the prediction made for its former
                // position.
                if (entry.position != at || entry.note != note || entry.centsIndex != centsIndex)
                    entry = { at, note, centsIndex, ProjectSustain (bank, note, at, centsIndex, ring) };
                projections[p] = entry.projection;
                newest = &entry;
            }
            // Positions follow the hops 256 samples at a time, so most frames were predicted on an earlier call.
            if (! newest->predicted)
            {
                // Stored with the newest position, which together with the note and detuning fixes
                // the other three.
                newest->prediction = PredictSustainedPartials (bank, note, projections, centsIndex, envelopes);
                newest->predicted = true;
            }
            const auto& prediction = newest->prediction;
            for (size_t h = 0; h < 6; ++h)
            {
                history[j][h] -= prediction.value[h];
                // A quarter for each of the four frames makes this their mean, added to whatever
                // levels already holds; flags likewise only gains bits.
                levels[h] += 0.25f * prediction.level[h];
                if (prediction.flag[h])
                    flags |= 1u << h;
            }
        }
        return history;
    }
}
