/*
 * Splits a quarter-rate signal into band-pass bands and judges which of two note periods better
 * explains what is new in it. PushSample advances the filters and writes each output into that
 * band's doubled ring; Compare only reads the rings, so it can be asked about many note pairs
 * between pushes. For each band it measures one recent and two earlier windows through
 * UniqueLagEnergy, turns them into a rise over the past, and sums the weighted rises.
 */
#include "tracker_engine/stages/octave/BandPeriodicity.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace octave
{
    namespace
    {
        // Band centres in Hz; the highest must stay below half the quarter rate, which is 5512.5
        // Hz at 44100.
        constexpr std::array<double, BandPeriodicity::kBands> kCentres { 190.0, 450.0, 930.0, 1850.0, 3400.0 };

        // Weights a band by the part of its energy that one lag alone explains. Shares up to 0.095
        // count as nothing, 0.345 gives 0.5, and NaN fails the comparison and gives 0.
        float ShareWeight (float share) noexcept
        {
            if (! (share >= 0.0f))
                return 0.0f;
            return std::sqrt (std::max (std::min (share, 1.0f) - 0.095f, 0.0f));
        }
    }

    BandPeriodicity::BandPeriodicity (int32_t sampleRate)
        : rate (sampleRate)
    {
        const float r4 = static_cast<float> (sampleRate * 0.25);
        for (size_t b = 0; b < bands.size(); ++b)
        {
            // Band-pass biquad with Q 0.75 and unity gain at the centre. Its numerator is b0, 0,
            // -b0, so only b0 is stored.
            const double omega = 2.0 * std::numbers::pi * kCentres[b] / r4;
            const double alpha = std::sin (omega) / 1.5;
            bands[b].b0 = static_cast<float> (alpha / (1.0 + alpha));
            bands[b].a1 = static_cast<float> (-2.0 * std::cos (omega) / (1.0 + alpha));
            bands[b].a2 = static_cast<float> ((1.0 - alpha) / (1.0 + alpha));
            bands[b].ring.assign (2 * kRingLength, 0.0f);
        }
        // At 44100 Hz, note 69 gives 11025 / 440 = 25.06 samples and note 32 about 212.
        for (int32_t n = kLowestNote; n <= kHighestNote; ++n)
            period[static_cast<size_t> (n)] = r4 / (440.0f * std::exp2 (static_cast<float> (n - 69) / 12.0f));
        shortWindow = static_cast<int32_t> (std::lroundf (0.014f * r4));
        longWindow = static_cast<int32_t> (std::lroundf (0.025f * r4));
        firstDelay = static_cast<int32_t> (std::lroundf (0.035f * r4));
        secondDelay = static_cast<int32_t> (std::lroundf (0.061f * r4));
    }

    void BandPeriodicity::Reset() noexcept
    {
        for (auto& band : bands)
        {
            band.state1 = band.state2 = 0.0f;
            std::fill (band.ring.begin(), band.ring.end(), 0.0f);
        }
        writeIndex = decimationPhase = filled = 0;
    }

    float BandPeriodicity::Period (int32_t note) const noexcept
    {
        return note >= kLowestNote && note <= kHighestNote ? period[static_cast<size_t> (note)] : 0.0f;
    }

    void BandPeriodicity::PushSample (float x) noexcept
    {
        const int32_t oldPhase = decimationPhase;
        decimationPhase = (decimationPhase + 1) % 4;
        // Phases 0 to 2 only count, so the first stored sample is the fourth after a reset.
        if (oldPhase != 3)
            return;
        for (auto& band : bands)
        {
            // Transposed direct form II; the missing middle numerator term is why state1 takes no
            // x.
            const float y = band.b0 * x + band.state1;
            band.state1 = band.state2 - band.a1 * y;
            band.state2 = -band.b0 * x - band.a2 * y;
            // Writing each value twice, one ring length apart, lets a reader walk back from the
            // second copy without wrapping.
            band.ring[static_cast<size_t> (writeIndex)] = y;
            band.ring[static_cast<size_t> (writeIndex + kRingLength)] = y;
        }
        writeIndex = (writeIndex + 1) % kRingLength;
        filled = std::min (filled + 1, kRingLength);
    }

    // Fits y from both delayed copies and returns, for each lag, the energy it explains after the
    // other's part is taken out. If every sum is 1, both lags predict equally well and each unique
    // value is only about 0.015; if one lag predicts perfectly and the other is uncorrelated, its
    // value is about 0.97.
    BandPeriodicity::LagEnergy BandPeriodicity::UniqueLagEnergy (const float* ring, int32_t end, int32_t n, float pf,
                                                                 float pa) noexcept
    {
        const auto whole = [] (float p) { return static_cast<int32_t> (p); };
        const int32_t iF = whole (pf);
        const float uF = pf - static_cast<float> (iF);
        const int32_t iA = whole (pa);
        const float uA = pa - static_cast<float> (iA);

        double syy = 0.0, syf = 0.0, sya = 0.0, sfa = 0.0, eff = 0.0, eaa = 0.0;
        for (int32_t t = end - n; t < end; t += 2)
        {
            const float y = ring[t];
            const float vf = ring[t - iF] + uF * (ring[t - iF - 1] - ring[t - iF]);
            const float va = ring[t - iA] + uA * (ring[t - iA - 1] - ring[t - iA]);
            syy += y * y;
            syf += y * vf;
            sya += y * va;
            sfa += vf * va;
            eff += vf * vf;
            eaa += va * va;
        }
        // The ridge grows with the window's energy and keeps the divisions finite when a lagged
        // copy is silent or both copies coincide. Negative correlations are cut to 0, so an
        // inverted match is no prediction.
        const double ridge = 0.032 * syy + 1e-13;
        const double beyondF = std::max (syf - sya * sfa / (eaa + ridge), 0.0);
        const double beyondA = std::max (sya - syf * sfa / (eff + ridge), 0.0);
        LagEnergy out;
        out.uniqueF = static_cast<float> (beyondF * beyondF / std::max (eff + ridge - sfa * sfa / (eaa + ridge), ridge));
        out.uniqueA = static_cast<float> (beyondA * beyondA / std::max (eaa + ridge - sfa * sfa / (eff + ridge), ridge));
        out.energy = static_cast<float> (syy);
        return out;
    }

    BandPeriodicityResult BandPeriodicity::Compare (int32_t f, int32_t a) const noexcept
    {
        BandPeriodicityResult sums;
        if (f == a || f < kLowestNote || f > kHighestNote || a < kLowestNote || a > kHighestNote
            || filled < kSamplesBeforeAnswers)
            return sums;

        const float pf = period[static_cast<size_t> (f)];
        const float pa = period[static_cast<size_t> (a)];
        const float ns = static_cast<float> (shortWindow);
        const float nl = static_cast<float> (longWindow);
        // Positions in the second copy of the ring, so every look-back stays inside it.
        const int32_t end = writeIndex + kRingLength;
        for (const auto& band : bands)
        {
            const float* ring = band.ring.data();
            const auto now = UniqueLagEnergy (ring, end, shortWindow, pf, pa);
            const auto p1 = UniqueLagEnergy (ring, end - firstDelay, longWindow, pf, pa);
            const auto p2 = UniqueLagEnergy (ring, end - secondDelay, longWindow, pf, pa);
            // The floor keeps a silent past from causing a division by zero and stops tiny
            // residues from looking like large rises.
            const float floorEnergy = 0.018f * (p1.energy + p2.energy) + 1e-11f;
            const float baseF = (0.58f * p1.uniqueF + 0.42f * p2.uniqueF + floorEnergy) / nl;
            const float baseA = (0.58f * p1.uniqueA + 0.42f * p2.uniqueA + floorEnergy) / nl;
            // Dividing by window length makes the short and long windows comparable. A steady
            // sound has a ratio near 1 and log1p near 0.69, so subtracting 0.65 leaves almost
            // nothing; a ratio of 9 leaves about 1.65.
            const float riseF = std::log1p (now.uniqueF / (baseF * ns));
            const float riseA = std::log1p (now.uniqueA / (baseA * ns));
            sums.shortF += std::max (riseF - 0.65f, 0.0f) * ShareWeight (now.uniqueF / (now.energy + 1e-12f));
            sums.shortA += std::max (riseA - 0.65f, 0.0f) * ShareWeight (now.uniqueA / (now.energy + 1e-12f));
        }
        return sums;
    }
}
