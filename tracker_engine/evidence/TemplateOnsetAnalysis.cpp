/*
 * Detects onsets from band-wise spectral change and scores candidate notes by fitting harmonic
 * templates to the part of the spectrum that a reference does not predict. AnalyseHop runs the
 * onset test, starts or advances a capture, scores the candidates in one or two passes and only
 * then stores the hop in the ring. The first pass takes the analyser's own prediction as
 * reference, the second the sound from before the onset, continued through the capture. Hops must
 * come in order and once each, because the ring, the band levels and the continuation all build on
 * the hop before.
 */
#include "tracker_engine/evidence/TemplateOnsetAnalysis.h"

#include "tracker_engine/evidence/FftAnalyser.h"

#include <algorithm>
#include <cmath>

namespace agreement57
{
    namespace
    {
        // Bands are half-open: the first covers bins 3 to 13, the second starts at 14.
        constexpr int32_t kBandEdges[TemplateOnsetAnalysis::kBands + 1] { 3, 14, 31, 62, 117, 240 };
        constexpr float kEpsilon = 1e-4f;

        float Clamp2 (float value) { return std::clamp (value, -2.0f, 2.0f); }

        // One direction of the fit: fit on one parity set, test on the other.
        struct HalfFit
        {
            float alphaR = 0.0f, betaR = 0.0f, er = 0.0f, ec = 0.0f, ep = 0.0f, similarity = 0.0f;
        };

        // Fits row r alone, row c alone and both together on one half of the bins, then measures
        // on the other half how much squared error each fit removes. Since the amplitudes never
        // see the test bins, a template that matches the fit half by chance gains little. fit and
        // test hold each row's projections, and the Gram matrices must cover the same bins with
        // the same 0.5 weight.
        HalfFit FitAndTest (const float* fit, const float* test, const std::array<std::array<float, 96>, 96>& fitGram,
                            const std::array<std::array<float, 96>, 96>& testGram, int32_t r, int32_t c)
        {
            const auto ur = static_cast<size_t> (r);
            const auto uc = static_cast<size_t> (c);
            const float grr = fitGram[ur][ur] + kEpsilon;
            const float gcc = fitGram[uc][uc] + kEpsilon;
            const float grc = fitGram[ur][uc];
            HalfFit half;
            half.alphaR = fit[r] / grr;
            const float alphaC = fit[c] / gcc;
            float betaR = 0.0f, betaC = 0.0f;
            const float determinant = grr * gcc - grc * grc;
            // Nearly parallel templates have no stable joint solution, so they go straight to the
            // single-row fit below.
            bool pair = determinant > 1e-5f;
            if (pair)
            {
                betaR = (gcc * fit[r] - grc * fit[c]) / determinant;
                betaC = (grr * fit[c] - grc * fit[r]) / determinant;
                pair = betaR >= 0.0f && betaC >= 0.0f;
            }
            // Amplitudes may not be negative. With grr = gcc = 1, grc = 0.8 and projections 0.5
            // and 0.3, the joint solution is 0.72 and -0.28; it is dropped, and row r, which
            // explains 0.25 against 0.09, takes its solo amplitude 0.5 while row c gets 0.
            if (! pair)
            {
                if (fit[r] * fit[r] / grr > fit[c] * fit[c] / gcc)
                {
                    betaR = half.alphaR;
                    betaC = 0.0f;
                }
                else
                {
                    betaR = 0.0f;
                    betaC = alphaC;
                }
            }
            half.betaR = betaR;
            const float trr = testGram[ur][ur], tcc = testGram[uc][uc], trc = testGram[ur][uc];
            // The energy removed is 2 * alpha * projection - alpha^2 * norm. An amplitude of 0.5
            // on a unit template removes 0.15 if the test projection is 0.4, but gives -0.15 if it
            // is 0.1: the fitted template then makes the test half worse than no template.
            half.er = 2.0f * half.alphaR * test[r] - half.alphaR * half.alphaR * trr;
            half.ec = 2.0f * alphaC * test[c] - alphaC * alphaC * tcc;
            half.ep = 2.0f * (betaR * test[r] + betaC * test[c]) - betaR * betaR * trr - 2.0f * betaR * betaC * trc
                      - betaC * betaC * tcc;
            half.similarity = fitGram[ur][uc] / std::sqrt (fitGram[ur][ur] * fitGram[uc][uc] + 1e-4f);
            return half;
        }
    }

    // The lags are whole hops of 128 samples: at 44.1 kHz the reference lies 5 hops back, a
    // capture runs to age 12 and the retrigger guard is 6. Both template tables are read as kRows
    // rows of kBins values and copied, so they are not needed after construction.
    TemplateOnsetAnalysis::TemplateOnsetAnalysis (int32_t sampleRate, const float* templates0, const float* templates1)
        : rate (sampleRate),
          referenceLag (static_cast<int32_t> (std::lround (0.014 * sampleRate / 128.0))),
          captureLength (static_cast<int32_t> (std::lround (0.035 * sampleRate / 128.0))),
          retriggerGuard (static_cast<int32_t> (std::lround (0.017 * sampleRate / 128.0)))
    {
        for (size_t row = 0; row < static_cast<size_t> (kRows); ++row)
            for (size_t k = 0; k < static_cast<size_t> (kBins); ++k)
            {
                // Stored with the row as the last index, so that Pass can add one bin to all rows
                // in a contiguous loop.
                binTemplates[0][k][row] = templates0[row * kBins + k];
                binTemplates[1][k][row] = templates1[row * kBins + k];
            }
        const float spacing = static_cast<float> (sampleRate) * 0.00048828125f;
        for (int32_t k = 0; k < kBins; ++k)
        {
            // Splits the spectrum into alternating stripes 308 Hz wide. At 44.1 kHz bins 0 to 14
            // are even, 15 to 28 odd, and 29 starts the next even stripe.
            parity[static_cast<size_t> (k)] = static_cast<int32_t> (static_cast<float> (k) * spacing / 308.0f) % 2;
            const float x = static_cast<float> (k) * spacing / 410.0f;
            // The constant is 0.25^0.23, so the curve has no step at 102.5 Hz; it is 1 at 410 Hz
            // and stays flat above 3690 Hz.
            tilt[static_cast<size_t> (k)] = x < 0.25f ? 0.7269862294197083f : powf (std::min (x, 9.0f), 0.23f);
        }
        for (int32_t p = 0; p < 2; ++p)
            for (int32_t i = 0; i < kRows; ++i)
                for (int32_t j = 0; j < kRows; ++j)
                {
                    float sum = 0.0f;
                    // Bins from 2 up, the parity split and the factor 0.5 over the two banks must
                    // match the projections in Pass, or the amplitudes solved from both would be
                    // wrong.
                    for (int32_t k = 2; k < kBins; ++k)
                        if (parity[static_cast<size_t> (k)] == p)
                            sum += 0.5f * (binTemplates[0][static_cast<size_t> (k)][static_cast<size_t> (i)]
                                               * binTemplates[0][static_cast<size_t> (k)][static_cast<size_t> (j)]
                                           + binTemplates[1][static_cast<size_t> (k)][static_cast<size_t> (i)]
                                                 * binTemplates[1][static_cast<size_t> (k)][static_cast<size_t> (j)]);
                    gram[static_cast<size_t> (p)][static_cast<size_t> (i)][static_cast<size_t> (j)] = sum;
                }
        for (int32_t n = 0; n < kNotes; ++n)
        {
            const float f = 440.0f * std::pow (2.0f, static_cast<float> (n + kFirstNote - 69) / 12.0f);
            for (int32_t h = 1; h <= 8; ++h)
            {
                const auto un = static_cast<size_t> (n);
                const auto uh = static_cast<size_t> (h - 1);
                // At 44.1 kHz a 440 Hz note has its first harmonic in bin 20 and the midpoint to
                // the second in bin 31.
                harmonicBins[un][uh] = static_cast<int32_t> (lroundf (static_cast<float> (h) * f / spacing));
                midBins[un][uh] = static_cast<int32_t> (lroundf ((static_cast<float> (h) + 0.5f) * f / spacing));
                const float turn = 6.2831855f * static_cast<float> (h) * f * 128.0f / static_cast<float> (sampleRate);
                harmonicRotation[un][uh] = { std::cos (turn), std::sin (turn) };
            }
        }
        Reset();
    }

    void TemplateOnsetAnalysis::Reset() noexcept
    {
        for (auto& hop : ring)
            for (auto& bank : hop)
                bank.fill ({});
        for (auto* arrays : { &previousPrediction, &continuationNow, &continuationBefore, &rotation })
            for (auto& bank : *arrays)
                bank.fill ({});
        // Counting from zero again keeps captures from starting until the whole ring holds real
        // hops.
        hopCount = 0;
        bandLevel.fill (0.0f);
        bandFluxBefore.fill (0.0f);
        slot = 0;
        // A negative captureIndex means that no capture is running.
        captureIndex = -1;
        captureAge = -1;
        lastPeak = -10.0f;
    }

    // Reports an onset when one band's change passes its own adaptive threshold, or when the best
    // linear score jumps. The linear scores must already be in candidates. The call updates the
    // band levels and the last peak, so AnalyseHop makes it on every hop, even when the result
    // cannot start a capture.
    bool TemplateOnsetAnalysis::OnsetTest (const FftAnalyser& analyser, const OnsetCandidates& candidates,
                                           float& strength) noexcept
    {
        const auto& twoAgo = ring[static_cast<size_t> ((slot + 14) % kRing)][0];
        float flux[kBands] {}, base[kBands] {};
        for (int32_t band = 0; band < kBands; ++band)
            for (int32_t b = kBandEdges[band]; b < kBandEdges[band + 1]; ++b)
            {
                const float now = Magnitude (analyser.Pair (0, b).x);
                // The ring leaves out bins 0 and 1, hence the offset of 2.
                const float before = Magnitude (twoAgo[static_cast<size_t> (b - 2)]);
                flux[band] += std::fabs (now - before) * tilt[static_cast<size_t> (b)];
                base[band] += before * tilt[static_cast<size_t> (b)];
            }
        bool onset = false;
        strength = 0.0f;
        for (int32_t band = 0; band < kBands; ++band)
        {
            auto& level = bandLevel[static_cast<size_t> (band)];
            auto& before = bandFluxBefore[static_cast<size_t> (band)];
            // With base 1.0 and level 0.01 the threshold is 0.026 + 0.0035 + 0.0165 = 0.046, so a
            // flux of 0.06 gives 1.30. It counts as an onset only if the last flux was below about
            // 0.049, which keeps a long, even change from firing again and again.
            const float ratio = flux[band] / (0.026f * base[band] + 0.0035f + 1.65f * level);
            if (ratio > 1.0f && flux[band] > 1.23f * before)
                onset = true;
            strength = std::max (strength, ratio);
            // Updated after the ratio, so that a sudden flux does not raise the threshold it is
            // tested against.
            level += 0.15f * (flux[band] - level);
            before = flux[band];
        }
        float peak = -20.0f;
        for (const auto& candidate : candidates.candidates)
            peak = std::max (peak, candidate.linearScore);
        // A jump in score needs only moderate spectral support: from -0.5 to 0.1 is a rise of 0.6
        // and passes once strength exceeds 0.72.
        if (peak > -0.25f && peak - lastPeak > 0.55f && strength > 0.72f)
            onset = true;
        lastPeak = peak;
        return onset;
    }

    // Estimates how each bin was turning and decaying before the onset and carries that forward to
    // the current hop. The reference lies referenceLag hops back, so that the attack itself stays
    // out of the estimate, and five hops before it are read as well. The ring must therefore be
    // filled and long enough for both, and slot must still be the current hop's unwritten place.
    void TemplateOnsetAnalysis::StartCapture() noexcept
    {
        const int32_t reference = (slot - referenceLag + kRing) % kRing;
        for (int32_t bank = 0; bank < 2; ++bank)
            for (size_t k = 0; k < kUsedBins; ++k)
            {
                std::complex<float> z[6];
                for (int32_t j = 0; j < 6; ++j)
                    z[j] = ring[static_cast<size_t> ((reference - j + kRing) % kRing)][static_cast<size_t> (bank)][k];
                std::complex<float> sum;
                float energy = 1e-10f;
                for (int32_t j = 0; j < 5; ++j)
                {
                    sum += z[j] * std::conj (z[j + 1]);
                    energy += std::norm (z[j + 1]);
                }
                // The least-squares factor that takes one hop to the next, over five steps.
                const auto rho = sum / energy;
                const float size = Magnitude (rho);
                // Keeps the phase but limits the change in size per hop: 1.3 becomes 1.02, so the
                // continuation cannot blow up, and 0.5 becomes 0.82. A bin with no steady turn
                // continues as silence.
                const auto turn = size > 1e-8f ? rho * (std::clamp (size, 0.82f, 1.02f) / size) : std::complex<float>();
                auto before = z[0];
                // With a lag of 5, four turns reach the previous hop and the fifth, below, the
                // current one. Pass needs both to compare residual phases.
                for (int32_t j = 0; j < referenceLag - 1; ++j)
                    before *= turn;
                rotation[static_cast<size_t> (bank)][k] = turn;
                continuationBefore[static_cast<size_t> (bank)][k] = before;
                continuationNow[static_cast<size_t> (bank)][k] = before * turn;
            }
        captureIndex = referenceLag;
        captureAge = 0;
    }

    void TemplateOnsetAnalysis::AnalyseHop (const FftAnalyser& analyser, OnsetCandidates& candidates) noexcept
    {
        float strength = 0.0f;
        const bool onset = OnsetTest (analyser, candidates, strength);
        const bool mayStart = hopCount >= static_cast<uint64_t> (kRing);
        const auto advance = [&] {
            // A length of 12 gives ages 0 to 12, thus 13 hops, before the capture ends.
            if (captureAge >= captureLength)
            {
                captureIndex = captureAge = -1;
                return;
            }
            ++captureIndex;
            ++captureAge;
            // Must be copied before the rotation, while continuationNow still belongs to the
            // previous hop.
            continuationBefore = continuationNow;
            for (size_t bank = 0; bank < 2; ++bank)
                for (size_t k = 0; k < kUsedBins; ++k)
                    continuationNow[bank][k] *= rotation[bank][k];
        };
        // During a capture an onset is ignored until the age reaches the guard. With a guard of 6,
        // the seventh hop after the start is the first that can restart it, on a new reference. On
        // other hops the running capture moves on by one.
        if (captureIndex < 0)
        {
            if (onset && mayStart)
                StartCapture();
        }
        else if (captureAge >= retriggerGuard && onset && mayStart)
            StartCapture();
        else
            advance();
        candidates.captureIndex = captureIndex;
        candidates.captureAge = captureAge;
        candidates.strength = strength;

        PassResult first;
        Pass (analyser, 0, first);
        PassResult second;
        if (captureIndex >= 0)
            Pass (analyser, 1, second);
        for (int32_t i = 0; i < OnsetCandidates::kCount; ++i)
        {
            auto& candidate = candidates.candidates[static_cast<size_t> (i)];
            candidate.fit0 = first.fits[i];
            candidate.rival0 = first.rivals[i];
            // Without a capture there is no continuation to test against, so the second set
            // repeats the first.
            candidate.fit1 = captureIndex >= 0 ? second.fits[i] : first.fits[i];
            candidate.rival1 = captureIndex >= 0 ? second.rivals[i] : first.rivals[i];
        }

        // Stored last: until here the newest ring entry and previousPrediction belong to the
        // previous hop, which is what Pass reads, and slot stands for the current one.
        for (int32_t bank = 0; bank < 2; ++bank)
            for (int32_t k = 2; k < kBins; ++k)
            {
                const auto& pair = analyser.Pair (bank, k);
                ring[static_cast<size_t> (slot)][static_cast<size_t> (bank)][static_cast<size_t> (k - 2)] = pair.x;
                previousPrediction[static_cast<size_t> (bank)][static_cast<size_t> (k - 2)] = pair.y;
            }
        slot = (slot + 1) % kRing;
        ++hopCount;
    }

    // Turns the residual against the chosen reference into template projections, harmonic sums and
    // phase measures, then compares each candidate with its strongest rival. It changes no state,
    // so both passes of a hop see the same history.
    void TemplateOnsetAnalysis::Pass (const FftAnalyser& analyser, int32_t pass, PassResult& result) const noexcept
    {
        float a[2][kBins] {};
        float level[2][kBins] {};
        float weight[2][kBins] {};
        std::complex<float> turn[2][kBins] {};
        float total = 1e-4f;
        const auto& previous = ring[static_cast<size_t> ((slot + kRing - 1) % kRing)];
        for (int32_t bank = 0; bank < 2; ++bank)
            for (int32_t k = 2; k < kBins; ++k)
            {
                const auto ub = static_cast<size_t> (bank);
                const auto i = static_cast<size_t> (k - 2);
                const auto& pair = analyser.Pair (bank, k);
                const auto reference = pass == 0 ? pair.y : continuationNow[ub][i];
                const auto referenceBefore = pass == 0 ? previousPrediction[ub][i] : continuationBefore[ub][i];
                const auto d = pair.x - reference;
                const float size = Magnitude (d);
                // The square root compresses loud bins, and residuals below 1.8e-5 count as
                // nothing.
                const float value = std::sqrt (std::max (size - 1.8e-5f, 0.0f)) * tilt[static_cast<size_t> (k)];
                // Weighted by 0.5 like the projections and the Gram matrices, so energies divided
                // by total are shares of the residual.
                total += 0.5f * value * value;
                a[bank][k] = value;
                level[bank][k] = std::sqrt (Magnitude (pair.x)) * tilt[static_cast<size_t> (k)];
                const auto dBefore = previous[ub][i] - referenceBefore;
                const float sizeBefore = Magnitude (dBefore);
                // Phase is compared only as far as the previous residual was strong enough to have
                // one; the 0.14 cap keeps a single loud bin from dominating.
                weight[bank][k] = std::min (sizeBefore / 1.8e-4f, 1.0f) * std::min (0.14f, value);
                // Nearly a unit number whose angle is the residual's phase advance over one hop.
                turn[bank][k] = d * std::conj (dBefore) / (size * sizeBefore + 1e-9f);
            }

        // Each row's projections on the bins of one parity, the bins taken in bank and bin order as the row's own
        // sum would take them; all rows at once, so the sums run side by side instead of one after another.
        float even[kRows] {}, odd[kRows] {};
        for (size_t bank = 0; bank < 2; ++bank)
            for (size_t k = 2; k < static_cast<size_t> (kBins); ++k)
            {
                float* sums = parity[k] == 0 ? even : odd;
                const float value = a[bank][k];
                const auto& t = binTemplates[bank][k];
                for (size_t row = 0; row < static_cast<size_t> (kRows); ++row)
                    sums[row] += t[row] * value;
            }
        for (size_t row = 0; row < static_cast<size_t> (kRows); ++row)
        {
            even[row] *= 0.5f;
            odd[row] *= 0.5f;
        }

        float ha[kNotes] {}, hm[kNotes] {}, hc[kNotes] {}, consistency[kNotes] {}, weights[kNotes] {};
        for (int32_t n = 0; n < kNotes; ++n)
        {
            float numerator = 0.0f, w = 0.018f;
            for (int32_t bank = 0; bank < 2; ++bank)
                for (int32_t h = 1; h <= 8; ++h)
                {
                    const int32_t b = harmonicBins[static_cast<size_t> (n)][static_cast<size_t> (h - 1)];
                    const int32_t m = midBins[static_cast<size_t> (n)][static_cast<size_t> (h - 1)];
                    // The midpoint lies above its harmonic, so this check bounds both. A harmonic
                    // without a usable midpoint is dropped from all sums, which keeps ha and hm
                    // comparable.
                    if (b < 2 || m >= kBins)
                        continue;
                    const float t = 1.0f / (1.0f + 0.12f * static_cast<float> (h - 1));
                    ha[n] += a[bank][b] * t;
                    hm[n] += a[bank][m] * t;
                    hc[n] += level[bank][b] * t;
                    const float x = t * weight[bank][b];
                    // Adds the cosine of the gap between the measured advance and that of the
                    // harmonic, weighted by x.
                    numerator += (turn[bank][b]
                                  * std::conj (harmonicRotation[static_cast<size_t> (n)][static_cast<size_t> (h - 1)]))
                                     .real()
                                 * x;
                    w += x;
                }
            // Since w starts at 0.018, a note with little evidence is pulled towards zero instead
            // of dividing by zero.
            consistency[n] = numerator / w;
            weights[n] = w;
        }

        // Per parity set: each note's better row and score, and the best and second-best notes.
        struct SetRanking
        {
            int32_t row[kNotes];
            int32_t best = 0, second = 0;
        };
        SetRanking ranking[2];
        for (int32_t p = 0; p < 2; ++p)
        {
            const float* projection = p == 0 ? even : odd;
            // Scores are squares and thus at least 0, so starting at -1 lets even a silent hop
            // fill both places with different notes. Scores 0.2, 0.5, 0.3 end with the second note
            // best and the third second.
            float bestScore = -1.0f, secondScore = -1.0f;
            for (int32_t n = 0; n < kNotes; ++n)
            {
                const auto score = [&] (int32_t row) {
                    // The energy that the row explains at its best amplitude.
                    return projection[row] * projection[row]
                           / (gram[static_cast<size_t> (p)][static_cast<size_t> (row)][static_cast<size_t> (row)] + 1e-4f);
                };
                const float s0 = score (2 * n), s1 = score (2 * n + 1);
                ranking[p].row[n] = s1 > s0 ? 2 * n + 1 : 2 * n;
                const float s = std::max (s0, s1);
                if (s > bestScore)
                {
                    ranking[p].second = ranking[p].best;
                    secondScore = bestScore;
                    ranking[p].best = n;
                    bestScore = s;
                }
                else if (s > secondScore)
                {
                    ranking[p].second = n;
                    secondScore = s;
                }
            }
        }

        for (int32_t i = 0; i < OnsetCandidates::kCount; ++i)
        {
            const int32_t n = OnsetCandidates::kFirstNote + i - kFirstNote;
            // The strongest note other than the candidate, so a note is never fitted against
            // itself.
            const auto rivalOf = [&] (int32_t p) { return ranking[p].best == n ? ranking[p].second : ranking[p].best; };
            const int32_t evenRival = rivalOf (0), oddRival = rivalOf (1);
            // Each direction takes its rows and rival from the half it fits on, so the test half
            // has no part in the choice.
            const auto forward = FitAndTest (even, odd, gram[0], gram[1], ranking[0].row[n], ranking[0].row[evenRival]);
            const auto reverse = FitAndTest (odd, even, gram[1], gram[0], ranking[1].row[n], ranking[1].row[oddRival]);
            const float v = std::max (even[2 * n] + odd[2 * n], even[2 * n + 1] + odd[2 * n + 1]);

            auto& fit = result.fits[i];
            fit.strength = log1pf (18.0f * v);
            fit.normalisedStrength = v / std::sqrt (total);
            // Shares are clamped because a bad fit can remove a large negative energy, which a
            // small total would blow up.
            fit.soloEnergy = Clamp2 ((forward.er + reverse.er) / total);
            fit.soloEnergyWorstHalf = Clamp2 (std::min (forward.er, reverse.er) / total);
            fit.harmonicContrast = (ha[n] - hm[n]) / (ha[n] + hm[n] + 0.055f);
            fit.noveltyShare = ha[n] / (ha[n] + hc[n] + 0.075f);
            // What the candidate adds on unseen bins once the rival is already there; the
            // worst-half value below demands it in both directions.
            fit.pairGain = Clamp2 (((forward.ep - forward.ec) + (reverse.ep - reverse.ec)) / total);
            fit.pairGainWorstHalf = Clamp2 (std::min (forward.ep - forward.ec, reverse.ep - reverse.ec) / total);
            // Near 1 when the candidate keeps its solo amplitude beside the rival, and 0 when the
            // rival takes over completely.
            fit.survival = Clamp2 (0.5f * (forward.betaR / (forward.alphaR + 0.022f)
                                           + reverse.betaR / (reverse.alphaR + 0.022f)));
            fit.advantage = Clamp2 (0.5f * ((forward.er - forward.ec) + (reverse.er - reverse.ec)) / total);
            fit.rivalSimilarity = 0.5f * (forward.similarity + reverse.similarity);
            fit.rivalShare = Clamp2 (0.5f * (forward.ec + reverse.ec) / total);
            fit.phaseConsistency = consistency[n];
            fit.relativePhaseConsistency = consistency[n] - 0.5f * (consistency[evenRival] + consistency[oddRival]);
            fit.weightedPhaseConsistency = std::min (weights[n], 1.0f) * consistency[n];
            // The two halves may disagree on the rival; the even half's is the one reported, as a
            // MIDI note.
            result.rivals[i] = evenRival + kFirstNote;
        }
    }

    // Notes outside the candidate range, and harmonics outside the stored bins, keep their default
    // entries. The continuation belongs to the hop last given to AnalyseHop, so the analyser must
    // still hold that hop.
    HarmonicBins TemplateOnsetAnalysis::ExtractHarmonicBins (const FftAnalyser& analyser, int32_t note) const noexcept
    {
        HarmonicBins bins;
        if (note < OnsetCandidates::kFirstNote || note >= OnsetCandidates::kFirstNote + OnsetCandidates::kCount)
            return bins;
        for (int32_t bank = 0; bank < 2; ++bank)
            for (int32_t h = 1; h <= 8; ++h)
            {
                const int32_t b = harmonicBins[static_cast<size_t> (note - kFirstNote)][static_cast<size_t> (h - 1)];
                if (b < 2 || b > kBins - 1)
                    continue;
                const auto& pair = analyser.Pair (bank, b);
                auto& entry = bins.entries[bank][h - 1];
                entry.x = pair.x;
                entry.y = pair.y;
                // The same reference as the last pass of AnalyseHop used.
                entry.reference = captureIndex >= 0
                                      ? continuationNow[static_cast<size_t> (bank)][static_cast<size_t> (b - 2)]
                                      : pair.y;
            }
        return bins;
    }
}
