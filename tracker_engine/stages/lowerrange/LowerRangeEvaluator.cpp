/*
 * Scores how abruptly a low note's even harmonics changed around an expected onset. Evaluate maps
 * the onset to a span of analyser steps, passes their features through ModelValue, and keeps the
 * strongest weighted value in two groups of harmonics for two sets of model rows. Values are
 * cached per note and step before weighting, as the weights may differ between calls.
 */
#include "tracker_engine/stages/lowerrange/LowerRangeEvaluator.h"

#include <algorithm>

namespace lowerrange
{
    namespace
    {
        // Of the even harmonics 2, 4, 6, 8, 10: those the upper octave has as odd harmonics, and its even ones.
        constexpr size_t kOuterHarmonics[] { 0, 2, 4 };
        constexpr size_t kInnerHarmonics[] { 1, 3 };

        // How far a harmonic's change at this step lies above what the model predicts, scaled by how much it stands out
        // against the change between the harmonics.
        float ModelValue (const OnsetModelRow& row, const EvenHarmonicFeatures& features) noexcept
        {
            const std::array<float, 18>& f = features.f;
            float z = 0.0f;
            for (size_t i = 0; i < row.weight.size(); ++i)
                z += row.weight[i] * f[i];
            z = std::clamp (z, 0.0f, 6.0f);
            const auto c = static_cast<size_t> (features.movementClass);
            // Both f[15] and z lie in 0 to 6. With f[15] at 3, z at 1, offset and spread at 0.5, e
            // is 3; f[16] and f[17] at 0.01 then scale it to about 2.4.
            const float e = std::clamp ((f[15] - z - row.offset[c]) / std::max (row.spread[c], 0.1f), 0.0f, 7.0f);
            return e * f[16] / (0.22f * f[17] + f[16] + 0.00012f);
        }

        struct Peak
        {
            float value = 0.0f;
            // Stays -100 when no value above zero came, which puts it at least 100 steps from a
            // real offset and so rules out a joint value.
            int32_t offset = -100;

            void Offer (float candidate, int32_t i) noexcept
            {
                if (candidate > value)
                {
                    value = candidate;
                    offset = i;
                }
            }
        };
    }

    LowerRangeEvaluator::LowerRangeEvaluator (int32_t sampleRate)
        : analyser (std::make_unique<LowerRangeAnalyser> (sampleRate)), rate (sampleRate)
    {
    }

    void LowerRangeEvaluator::Reset() noexcept
    {
        analyser->Reset();
        // The step count starts again from zero, so old entries would pass for new steps of the
        // same number.
        for (auto& note : cache)
            note.fill ({});
    }

    EvenOnsetEvidence LowerRangeEvaluator::Evaluate (int32_t p, int32_t hopsAgo, uint64_t frameSample, const float weights[5]) noexcept
    {
        EvenOnsetEvidence result;
        if (p < jointpick::LowNoteSpectra::kLowestNote || p > jointpick::LowNoteSpectra::kHighestNote || hopsAgo < 2
            || analyser->StepCount() < 45)
            return result;

        // Where a change hopsAgo hops before the frame's hop shows in the note's window: 0.47 window lengths plus 3 ms
        // later.
        const double centre = (static_cast<double> (frameSample) - 128.0 * hopsAgo)
                              + rate * (0.47 * analyser->WindowMilliseconds (p) + 3.0) / 1000.0;
        // About 4 steps either way. With a 30 ms window at 48000 Hz and hopsAgo 7, the centre lies
        // 896 - 820.8 = 75.2 samples before frameSample.
        const double reach = 0.008 * rate;

        Peak ownOuter, ownInner, contextOuter, contextInner;
        for (int32_t i = 0; i <= 24; ++i)
        {
            const auto s = static_cast<double> (analyser->StepSample (i));
            // Steps get older as i grows, so nothing further on can be in reach; steps still too
            // new are skipped instead.
            if (s < centre - reach)
                break;
            if (s > centre + reach)
                continue;

            const uint64_t n = analyser->StepCount() - static_cast<uint64_t> (i);
            // The scan covers at most 25 consecutive steps, so they can't collide in 32 places,
            // and n is at least 21 here, which keeps the empty mark 0 from matching.
            OnsetModelEntry& entry = cache[static_cast<size_t> (p - jointpick::LowNoteSpectra::kLowestNote)][n % kCachedSteps];
            if (entry.step != n)
            {
                const EvenFeatureSet features = analyser->ExtractEvenFeatures (p, i);
                for (size_t j = 0; j < features.size(); ++j)
                {
                    entry.own[j] = ModelValue (model->own[j], features[j]);
                    entry.context[j] = ModelValue (model->context[j], features[j]);
                }
                entry.step = n;
            }

            for (const size_t j : kOuterHarmonics)
                ownOuter.Offer (weights[j] * entry.own[j], i);
            for (const size_t j : kOuterHarmonics)
                contextOuter.Offer (weights[j] * entry.context[j], i);
            for (const size_t j : kInnerHarmonics)
                ownInner.Offer (weights[j] * entry.own[j], i);
            for (const size_t j : kInnerHarmonics)
                contextInner.Offer (weights[j] * entry.context[j], i);
        }

        const int32_t ownDistance = ownOuter.offset - ownInner.offset;
        const int32_t contextDistance = contextOuter.offset - contextInner.offset;
        result.contextJoint = contextDistance >= -2 && contextDistance <= 2 ? std::min (contextOuter.value, contextInner.value) : 0.0f;
        result.ownJoint = ownDistance >= -2 && ownDistance <= 2 ? std::min (ownOuter.value, ownInner.value) : 0.0f;
        result.contextLow = std::min (contextOuter.value, contextInner.value);
        result.contextHigh = std::max (contextOuter.value, contextInner.value);
        // Steps are 2 ms apart; the result is at least 200 when just one group found a peak.
        result.contextSpreadMs = 2 * std::abs (contextDistance);
        return result;
    }
}
