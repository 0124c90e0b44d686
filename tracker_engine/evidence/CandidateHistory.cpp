/*
 * Keeps a ring of recent spectra and candidate scores and measures from it how a candidate's odd
 * and even harmonics changed at its latest onset. The constructor fixes bins and phase steps from
 * the sample rate, Store fills one slot per hop, and Measure reads back by age, so Store must run
 * first in a hop. Measure dates the onset from the even harmonics, predicts each harmonic from the
 * hops before it and grades what the prediction leaves over. Odd harmonics matter because a note
 * an octave up has its partials at the even ones.
 */
#include "tracker_engine/evidence/CandidateHistory.h"

#include "tracker_engine/evidence/FftAnalyser.h"
#include "tracker_engine/live/ComplexMagnitude.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace agreement57
{
    namespace
    {
        // A NaN or overflowed sum becomes plus infinity, so callers compare and add an ordered
        // value.
        float Power (std::complex<float> c)
        {
            const float p = c.real() * c.real() + c.imag() * c.imag();
            return std::isfinite (p) ? p : std::numeric_limits<float>::infinity();
        }
    }

    // At 48 kHz, 29 ms is 10.875 hops of 128 samples, so lag is 11; at 44.1 kHz it is 10. The
    // upper limit of 15 bounds the oldest age Measure reads.
    CandidateHistory::CandidateHistory (int32_t rate)
        : lag (std::clamp (static_cast<int32_t> (std::lround (rate * 0.029 / 128.0)), 1, 15)),
          onsetSpan (static_cast<int32_t> (std::ceil (rate * 0.006 / 128.0)))
    {
        const float spacing = static_cast<float> (rate) * 0.00048828125f;
        for (int32_t k = 0; k < kCandidates; ++k)
        {
            const float f = 440.0f * std::exp2 (static_cast<float> (kFirstCandidate + k - 69) / 12.0f);
            for (int32_t h = 1; h <= kHarmonics; ++h)
            {
                auto& harmonic = harmonics[static_cast<size_t> (k)][static_cast<size_t> (h - 1)];
                const float frequency = static_cast<float> (h) * f;
                const auto bin = static_cast<int32_t> (std::lroundf (frequency / spacing));
                // A skipped harmonic keeps bin -1, which Measure tests before reading the ring. At
                // 48 kHz the eighth harmonic of note 78, near 5920 Hz, falls on bin 253 and is
                // left out.
                if (bin < 2 || bin > 237)
                    continue;
                harmonic.bin = bin;
                // The side bins lie 0.43 of the fundamental below and above the harmonic and are
                // held to the stored bins 2..239. Note 52 at 48 kHz has its first harmonic in bin
                // 7 and its sides in bins 4 and 10.
                const auto low = static_cast<int32_t> (std::lroundf ((frequency - 0.43f * f) / spacing));
                harmonic.lowBin = low < 3 ? 2 : low;
                harmonic.highBin = std::min (static_cast<int32_t> (std::lroundf ((frequency + 0.43f * f) / spacing)), 239);
                const float theta = static_cast<float> (2.0 * M_PI * frequency * 128.0 / rate);
                const std::complex<float> step { std::cos (theta), std::sin (theta) };
                std::complex<float> power { 1.0f, 0.0f };
                for (auto& rotation : harmonic.rotations)
                {
                    rotation = power;
                    power *= step;
                }
            }
        }
    }

    // The harmonic table depends on the rate alone and stays. A zero fill makes Measure stop early
    // until 24 hops are stored again.
    void CandidateHistory::Reset() noexcept
    {
        for (auto& s : slots)
            s = {};
        slot = 0;
        fill = 0;
    }

    void CandidateHistory::Store (const FftAnalyser& analyser, const OnsetCandidates& candidates) noexcept
    {
        // The index moves before the write, so slot names the newest hop and age 0 reads it. The
        // fill count stops at 32.
        slot = (slot + 1) % kSlots;
        fill = std::min (fill, kSlots - 1) + 1;
        auto& s = slots[static_cast<size_t> (slot)];
        for (int32_t bank = 0; bank < 2; ++bank)
            for (int32_t b = kFirstBin; b < kFirstBin + kStoredBins; ++b)
            {
                const std::complex<float> x = analyser.Pair (bank, b).x;
                s.banks[static_cast<size_t> (bank)][static_cast<size_t> (b - kFirstBin)] = { x, live::ComplexMagnitude (x) };
            }
        for (int32_t k = 0; k < kCandidates; ++k)
            s.scores[static_cast<size_t> (k)] = candidates.candidates[static_cast<size_t> (k)].linearScore;
    }

    CandidateDetail CandidateHistory::Measure (const FftAnalyser& analyser, const OnsetCandidates& candidates, int32_t n) const noexcept
    {
        CandidateDetail detail;
        if (n < kFirstCandidate || n >= kFirstCandidate + kCandidates)
            return detail;
        const int32_t k = n - kFirstCandidate;
        const HarmonicBins bins = analyser.Onsets().ExtractHarmonicBins (analyser, n);
        const OnsetCandidate& candidate = candidates.candidates[static_cast<size_t> (k)];
        detail.rival0 = candidate.rival0;
        detail.rival1 = candidate.rival1;

        bool octaveLike = true;
        for (int32_t bank = 0; bank < 2; ++bank)
        {
            float even = 0.0f, odd = 0.0f;
            for (int32_t h = 0; h < kHarmonics; ++h)
            {
                const auto& entry = bins.entries[bank][h];
                (h % 2 == 1 ? even : odd) += Power (entry.x - entry.y);
            }
            if (odd > 0.25f * even || even < 1e-10f)
                octaveLike = false;
        }
        // Needs both banks to show odd power of at most a quarter of the even power, and one of
        // the two rivals to be the octave above.
        detail.octaveFlag = octaveLike && (detail.rival0 == n + 12 || detail.rival1 == n + 12) ? 1 : 0;

        detail.octaveAboveScore = -20.0f;
        detail.octaveAboveMargin = -20.0f;
        // The oldest read below is age 23: the settled reference at 15 + 3, then five hops further
        // back. With fewer hops stored, the rivals, the flag and the -20 marks are still returned.
        if (fill < 24)
            return detail;
        // Note 66 is the highest whose octave, 78, is still a candidate with stored scores.
        if (n <= 66)
            for (int32_t j = 0; j <= lag; ++j)
            {
                const float above = ScoreAt (j, k + 12);
                detail.octaveAboveScore = std::max (detail.octaveAboveScore, above);
                detail.octaveAboveMargin = std::max (detail.octaveAboveMargin, above - ScoreAt (j, k));
            }

        // Onsets per harmonic: the change over three hops beyond what the three hops before it changed.
        std::array<std::array<float, 16>, kHarmonics> change {};
        std::array<float, 16> evenOnset {};
        for (int32_t h = 1; h <= kHarmonics; ++h)
        {
            const Harmonic& harmonic = HarmonicOf (n, h);
            if (harmonic.bin < 0)
                continue;
            const std::complex<float> rho3 = harmonic.rotations[3];
            for (int32_t j = 0; j <= lag; ++j)
            {
                const auto x0 = At (j, 0, harmonic.bin).x, x3 = At (j + 3, 0, harmonic.bin).x, x6 = At (j + 6, 0, harmonic.bin).x;
                // A steady partial only turns by rho3 in three hops, so both differences are near
                // zero. Subtracting 0.6 of the earlier change keeps a partial that was already
                // fluctuating from passing as an onset.
                const float d = std::max (live::ComplexMagnitude (x0 - rho3 * x3) - 0.6f * live::ComplexMagnitude (x3 - rho3 * x6), 0.0f);
                change[static_cast<size_t> (h - 1)][static_cast<size_t> (j)] = d;
                if (h % 2 == 0)
                    evenOnset[static_cast<size_t> (j)] += std::sqrt (d);
            }
        }
        int32_t onset = 0;
        for (int32_t j = 1; j <= lag; ++j)
            if (evenOnset[static_cast<size_t> (j)] > evenOnset[static_cast<size_t> (onset)])
                onset = j;
        const float peak = evenOnset[static_cast<size_t> (onset)];
        detail.onsetPeak = peak;
        detail.onsetLag = static_cast<float> (onset);
        // Walks back in time from the peak to the last hop still at 0.54 of it, so that the
        // reference hops lie before the attack. With the peak at age 4 and a drop at age 6, end is
        // 5 and the reference is age 8.
        int32_t end = lag;
        for (int32_t j = onset + 1; j <= lag; ++j)
            if (evenOnset[static_cast<size_t> (j)] < 0.54f * peak)
            {
                end = j - 1;
                break;
            }
        const int32_t settled = std::min (end, 15) + 3;
        const int32_t r = settled - 3;

        std::array<float, kHarmonics> energy {}, coherence {}, quality {}, novelty {}, alignment {};
        float oddPower = 0.0f, evenPower = 0.0f, oddCoherent = 0.0f, oddAligned = 0.0f, evenQuality = 0.0f;
        for (int32_t h = 1; h <= kHarmonics; ++h)
        {
            const Harmonic& harmonic = HarmonicOf (n, h);
            if (harmonic.bin < 0)
                continue;
            const auto hi = static_cast<size_t> (h - 1);
            int32_t ownOnset = 0;
            for (int32_t j = 1; j <= lag; ++j)
                if (change[hi][static_cast<size_t> (j)] > change[hi][static_cast<size_t> (ownOnset)])
                    ownOnset = j;
            // Full alignment within onsetSpan hops of the common onset, then a third less per
            // further hop: with a span of 3, a distance of 5 gives 1/3 and 6 gives 0.
            alignment[hi] = 1.0f - std::min (static_cast<float> (std::max (std::abs (ownOnset - onset) - onsetSpan, 0)) / 3.0f, 1.0f);
            const std::complex<float> rho = harmonic.rotations[1];

            for (int32_t bank = 0; bank < 2; ++bank)
            {
                const auto x = [&] (int32_t j) { return At (j, bank, harmonic.bin).x; };
                std::complex<float> numerator {};
                float denominator = 1e-11f;
                for (int32_t i = 0; i < 5; ++i)
                {
                    // Least-squares fit of one complex factor per hop, taking each of five older
                    // hops to the next newer one. Its angle is the phase step and its size the
                    // decay.
                    numerator += x (r + 3 + i) * std::conj (x (r + 4 + i));
                    denominator += Power (x (r + 4 + i));
                }
                std::complex<float> decay = numerator / denominator;
                const float size = live::ComplexMagnitude (decay);
                // Written as a negated comparison so that a NaN size also takes the fallback.
                // Otherwise the size is limited to 0.82..1.015 and the phase kept, which stops the
                // powers below from blowing up.
                if (! (size >= 0.001f))
                    decay = 0.92f * rho;
                else
                    decay *= std::clamp (size, 0.82f, 1.015f) / size;

                float baseline = 0.0f;
                for (int32_t i = 0; i < 5; ++i)
                    baseline += live::ComplexMagnitude (x (r + 3 + i) - decay * x (r + 4 + i));
                baseline = 2.5e-5f + 0.2f * baseline;

                std::array<std::complex<float>, 19> decayPowers {};
                decayPowers[0] = 1.0f;
                for (size_t i = 1; i < decayPowers.size(); ++i)
                    decayPowers[i] = decayPowers[i - 1] * decay;
                std::complex<float> innovation {};
                float total = 1.5e-5f;
                for (int32_t j = 0; j < 4; ++j)
                {
                    // What remains of a recent hop after the old sound is carried forward from the
                    // reference. With r = 5 the newest hop is compared with age 8 times the eighth
                    // power of the decay; the highest power, 18, is the last in the table.
                    const std::complex<float> u = x (j) - decayPowers[static_cast<size_t> (r + 3 - j)] * x (r + 3);
                    // Turns the older remainders to the newest hop's phase, so a steady new
                    // partial adds up while noise partly cancels; rr below measures this, 1 being
                    // full agreement.
                    innovation += u * harmonic.rotations[static_cast<size_t> (j)];
                    total += live::ComplexMagnitude (u);
                }
                const float size0 = live::ComplexMagnitude (innovation);
                const float a = std::max (0.25f * size0 - 1.6f * baseline, 0.0f);
                const float rr = std::min (size0 / total, 1.0f);

                float sides = 0.0f;
                for (const int32_t side : { harmonic.lowBin, harmonic.highBin })
                {
                    float recent = 0.0f, settledLevel = 0.0f;
                    for (int32_t j = 0; j < 3; ++j)
                    {
                        recent += At (j, bank, side).magnitude;
                        settledLevel += At (r + 3 + j, bank, side).magnitude;
                    }
                    sides += std::abs (recent - settledLevel) / 6.0f;
                }
                const float q = a / (sides + a + 3.5e-5f);
                // Zero up to q = 0.225 and one from 0.725, so a rise that the side bins share, as
                // broadband noise would, counts little.
                const float g = std::clamp (2.0f * q - 0.45f, 0.0f, 1.0f);
                const float strength = g * a * rr * rr;
                detail.newPartial[static_cast<size_t> (bank)][hi] = strength;
                const float e = 0.5f * strength * strength;
                energy[hi] += e;
                coherence[hi] += 0.5f * rr;
                quality[hi] += 0.5f * q;
                // Compares the new part with the level already present: without the small floor,
                // the 0.24 asked for below is passed once the new part exceeds about 0.11 of the
                // old level.
                novelty[hi] += 0.5f * a / (0.35f * live::ComplexMagnitude (x (r + 3)) + a + 4.5e-5f);
                if (h % 2 == 1)
                {
                    oddPower += e;
                    oddCoherent += rr * e;
                    oddAligned += (0.15f + 0.85f * alignment[hi]) * e;
                }
                else
                {
                    evenPower += e;
                    evenQuality += q * e * rr;
                }
            }
        }

        // The floor keeps the ratios finite when no even harmonic has energy, and skipped
        // harmonics, at zero energy, fail the strict comparisons below.
        const float largestEven = std::max ({ 1e-9f, energy[1], energy[3], energy[5], energy[7] });
        for (int32_t h = 1; h <= kHarmonics; h += 2)
        {
            const auto hi = static_cast<size_t> (h - 1);
            if (energy[hi] > 0.004f * largestEven && coherence[hi] > 0.68f && quality[hi] > 0.45f && novelty[hi] > 0.24f)
            {
                detail.sustainedOddWeight += 0.2f + 0.8f * alignment[hi];
                detail.strongestSustainedOdd = std::max (detail.strongestSustainedOdd, std::sqrt (energy[hi] / largestEven));
            }
        }
        for (int32_t h = 2; h <= kHarmonics; h += 2)
        {
            const auto hi = static_cast<size_t> (h - 1);
            if (energy[hi] > 0.018f * largestEven && coherence[hi] > 0.65f && quality[hi] > 0.46f)
                detail.strongEvenCount += 1.0f;
        }
        detail.oddShare = oddPower / (oddPower + evenPower + 1e-9f);
        detail.alignedOddShare = oddAligned / (oddAligned + evenPower + 1e-9f);
        detail.evenQuality = evenQuality / (evenPower + 1e-9f);
        detail.oddAlignment = oddAligned / (oddPower + 1e-9f);
        detail.oddCoherence = oddCoherent / (oddPower + 1e-9f);
        return detail;
    }
}
