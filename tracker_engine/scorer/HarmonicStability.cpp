/*
 * Measures how steadily a note's lower harmonics sound by fitting each one in three windows 12 ms
 * apart and comparing the complex amplitudes. For each harmonic, BuildReferenceFrequencyList first
 * names the partials to model together, and FitSinusoidsOnRing then fits them in each window. The
 * older amplitudes are turned forward in phase to the newest window, which separates a slight
 * mistuning from real change. A harmonic that fails a step is left out of the counts, sums and
 * means.
 */
#include "tracker_engine/scorer/HarmonicStability.h"

#include "tracker_engine/scorer/InterferenceList.h"
#include "tracker_engine/scorer/LogSpectrumState.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

void AnalyseHarmonicStability (HarmonicStabilityRecord& out, const ProjectionWindow& window, const SampleRingView& ring,
                               const float* otherPitches, int32_t otherCount, float candidatePitch,
                               double referenceLevel) noexcept
{
    out = {};
    const double rate = window.rate;
    const double fundamental = PitchFrequency (candidatePitch);
    const auto delay = static_cast<int32_t> (std::lround (0.012 * rate));

    for (int32_t h = 1; h <= HarmonicStabilityRecord::kHarmonics; ++h)
    {
        const double target = h * fundamental;
        if (target >= 0.35 * rate)
            break;
        ReferenceFrequencyList list;
        if (! BuildReferenceFrequencyList (list, window, fundamental, h, otherPitches, otherCount))
            continue;

        std::array<SinusoidFitResult, 3> fits;
        bool fitted = true;
        for (int32_t w = 0; w < 3 && fitted; ++w)
        {
            auto& fit = fits[static_cast<size_t> (w)];
            FitSinusoidsOnRing (fit, window, ring, list.frequencies.data(), list.count, w * delay);
            fitted = fit.ok;
        }
        if (! fitted)
            continue;

        const std::complex<double> a0 { fits[0].re, fits[0].im };
        const std::complex<double> a1 { fits[1].re, fits[1].im };
        const std::complex<double> a2 { fits[2].re, fits[2].im };
        const double largestEnergy = std::max ({ fits[0].energy, fits[1].energy, fits[2].energy });
        // Amplitudes below this level count as noise: 1.5 % of the root of the largest window
        // energy, or 0.35 of referenceLevel if that is more.
        const double floor = std::max (0.015 * std::sqrt (largestEnergy), 0.35 * referenceLevel);
        if (floor > std::max ({ fits[0].amplitude, fits[1].amplitude, fits[2].amplitude }))
            continue;

        // A steady partial exactly at the target gives a0 == b1 == b2.
        const double theta = 2.0 * std::numbers::pi * target * delay / rate;
        const auto b1 = a1 * std::polar (1.0, theta);
        const auto b2 = a2 * std::polar (1.0, 2.0 * theta);
        const auto drift = b1 * std::conj (b2);
        const double phi = std::atan2 (drift.imag(), drift.real());
        // The phase left over between the two older windows gives the partial's true frequency.
        // Since phi lies within half a turn, the correction stays within about 42 Hz for a 12 ms
        // delay.
        const double measured = target + rate * phi / (2.0 * std::numbers::pi * delay);
        if (measured <= 0.0 || std::abs (1200.0 * std::log2 (measured / target)) > 50.0)
            continue;

        const auto turn = std::polar (1.0, phi);
        const double largest = std::max ({ floor * floor, std::norm (a0), std::norm (b1), std::norm (b2) });
        // Removing the drift per step leaves a second difference, so an even rise also gives 0:
        // amplitudes 1.2, 1.1, 1.0 yield 1.2 - 2.2 + 1.0. Growth is therefore judged separately.
        const double unsteadiness = std::abs (a0 - 2.0 * b1 * turn + b2 * turn * turn) / std::sqrt (largest);
        // Adding the floor to both sides damps ratios of weak partials: 0.3 over 0.1 with a floor
        // of 0.1 counts as 2, not 3.
        const double growth = (fits[0].amplitude + floor) / (fits[2].amplitude + floor);
        const double newestPower = fits[0].amplitude * fits[0].amplitude;

        const auto slot = static_cast<size_t> (h - 1);
        out.unsteadiness[slot] = unsteadiness;
        out.growthRatio[slot] = growth;
        out.newestPower[slot] = newestPower;
        ++out.analysedCount;
        out.growingCount += growth > 1.15 ? 1 : 0;
        out.unsteadyCount += unsteadiness > 0.35 ? 1 : 0;
        out.fadingCount += growth < 0.35 ? 1 : 0;
        out.meanUnsteadiness += unsteadiness;
        out.meanGrowthRatio += growth;
        out.newestPowerSum += newestPower;
        out.oldestPowerSum += fits[2].amplitude * fits[2].amplitude;
        out.blockEnergy = std::max (out.blockEnergy, fits[0].energy);
    }
    if (out.analysedCount > 0)
    {
        out.meanUnsteadiness /= out.analysedCount;
        out.meanGrowthRatio /= out.analysedCount;
    }
}
