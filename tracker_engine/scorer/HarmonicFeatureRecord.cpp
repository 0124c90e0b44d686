/*
 * Measures whether a candidate note adds something new to a signal whose confirmed note has been
 * predicted away, then judges the measurements against fixed thresholds. MeasureHarmonicFeatures
 * visits the candidate's harmonics, compares signal, prediction and residual at each, and turns
 * the running sums into ratios. For a candidate an octave above the confirmed note it can also use
 * the half-period fit. AcceptHarmonicFeatures needs only the finished record, so measuring must
 * come first.
 */
#include "tracker_engine/scorer/HarmonicFeatureRecord.h"

#include "tracker_engine/scorer/HalfPeriodFit.h"
#include "tracker_engine/scorer/PitchConfirmation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace
{
    // Power of the Hann-weighted buffer at nu cycles per sample, by the Goertzel recurrence.
    double WeightedGoertzelPower (const float* buffer, const double* window, int32_t n, double nu)
    {
        // One cosine serves the whole buffer, which makes a single frequency cheap to read.
        const double coefficient = 2.0 * std::cos (2.0 * std::numbers::pi * nu);
        double s1 = 0.0, s2 = 0.0;
        for (int32_t i = 0; i < n; ++i)
        {
            const double s = window[i] * buffer[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        // Gives the squared magnitude from the last two states alone, with no phase. Rounding can
        // leave a tiny negative value, hence the floor.
        return std::max (0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2);
    }

    // How well the comb residual repeats itself one period of the candidate later, in value and in slope, at the
    // candidate's period and 20 cents either side: the value correlation of the trial that does best on both.
    double ResidualPeriodicity (const float* e, const double* window, int32_t n, double rate, double frequency)
    {
        // Linear interpolation that reads one element past the whole index, so e must extend about
        // one period beyond n.
        const auto at = [e] (double index)
        {
            const auto whole = static_cast<int32_t> (index);
            const double a = e[whole];
            return a + (index - whole) * (e[whole + 1] - a);
        };
        double bestScore = 0.0, bestCorrelation = 0.0;
        bool first = true;
        for (const double ratio : { 1.0, 0.988514020353, 1.0116194403 })
        {
            const double period = rate / (ratio * frequency);
            double ey = 0.0, ee = 1e-17, yy = 1e-17, dd = 0.0, dede = 1e-17, dydy = 1e-17;
            for (int32_t i = 0; i < n; i += 2)
            {
                // The added 0.3 lets samples near the window's edges, where a Hann window
                // approaches zero, still count.
                const double w = window[i] + 0.3;
                const double x = e[i], y = at (i + period);
                const double de = x - e[i + 1], dy = y - at (i + 1 + period);
                ey += w * x * y;
                ee += w * x * x;
                yy += w * y * y;
                dd += w * de * dy;
                dede += w * de * de;
                dydy += w * dy * dy;
            }
            const double c = ey / std::sqrt (ee * yy), cd = dd / std::sqrt (dede * dydy);
            // The flag makes the first trial win even with a negative score, which would otherwise
            // lose to the initial 0. On a tie the earlier trial stays, so the uncorrected period
            // is preferred.
            if (first || c + cd > bestScore)
            {
                bestScore = c + cd;
                bestCorrelation = c;
                first = false;
            }
        }
        return bestCorrelation;
    }
}

HarmonicFeatureRecord MeasureHarmonicFeatures (const PitchConfirmation& confirmation, int32_t note,
                                               bool octaveCheck) noexcept
{
    // Starts from the values already measured at confirmation. Fields not assigned below, such as
    // periodCorrelation and residualStep, keep them, and an early return hands them back
    // unchanged.
    HarmonicFeatureRecord r = confirmation.confirmationBlock;
    if (note < 40 || note > 88 || ! confirmation.confirmed)
        return r;

    const DecimatedFrame frame = confirmation.Frame();
    const double rate = frame.rate;
    const int32_t n = frame.windowLength;
    // Equal temperament from A4: note 69 gives 440 Hz and note 57 gives 220 Hz.
    const double f = 440.0 * std::exp2 ((note - 69) / 12.0);
    const auto d7 = static_cast<int32_t> (0.007 * rate);
    const auto d50 = static_cast<int32_t> (0.05 * rate);
    const double fundamental = confirmation.confirmedFundamental;
    const bool octaveAbove = note == confirmation.confirmedNote + 12;

    std::array<float, PitchConfirmation::kMaxWindow> octaveBuffer {};
    // Outside this mode octavePower stays 0, and so do both octave shares derived from it.
    const bool octaveMode = octaveCheck && octaveAbove;
    if (octaveMode)
    {
        const auto fit = FitHalfPeriodOddPart (frame.signalA, frame, n, octaveBuffer.data(), rate, rate / fundamental);
        r.octaveMisfit = fit.oddResidual;
        r.halfPeriodShare = fit.oddEnergy;
        r.octaveGainSpread = fit.gainSpread;
    }

    std::array<HarmonicPair, HarmonicShiftFit::kMaxPairs> pairs {};
    int32_t pairCount = 0;
    std::complex<double> sumQ;
    double sumS = 0.0, sumR = 0.0, sumR50 = 0.0, sumD = 0.0, sumV = 0.0, sumCoherent = 0.0, firstR = 0.0;
    double octavePower = 0.0, weightSum = 0.0, centsSum = 0.0, centsSquares = 0.0;
    const auto residualPower = [&] (double nu) { return std::norm (WindowedDftPair (frame, 0, n, nu)[1]); };
    // Stops at 3650 Hz or at the pair limit: note 69 reaches at most 8 harmonics, note 88 at most
    // 2.
    for (int32_t j = 1; j <= HarmonicShiftFit::kMaxPairs && j * f <= 3650.0; ++j)
    {
        const double nu = j * f / rate;
        const auto [s, residual] = WindowedDftPair (frame, 0, n, nu);
        const auto older = WindowedDftPair (frame, d50, n, nu);
        const auto recent = WindowedDftPair (frame, d7, n, nu);
        const std::complex<double> r50 = older[1], r7 = recent[1];
        if (octaveMode)
            octavePower += WeightedGoertzelPower (octaveBuffer.data(), frame.window, n, nu);
        // The transform is linear, so signal minus residual is the prediction's value at this
        // harmonic without another transform.
        pairs[static_cast<size_t> (pairCount++)] = { s, s - residual };
        sumQ += (s - residual) * std::conj (residual);
        const double d = std::norm (s - residual);

        const std::complex<double> turn = residual * std::conj (r7);
        // The residual's phase turn over d7 samples is read as a frequency offset. At 440 Hz over
        // 7 ms, a turn of 0.1 radian is about 2.3 Hz, or 9 cents. The angle wraps at half a turn,
        // so offsets beyond about 71 Hz cannot be told apart.
        const double ratio = 1.0 + std::arg (turn) * rate / (2.0 * std::numbers::pi * d7 * j * f);
        // The floor of 0.5 keeps the logarithm finite and limits a downward deviation to 1200
        // cents.
        const double cents = 1200.0 * std::log2 (std::max (ratio, 0.5));
        const double r0 = std::norm (residual);
        // This is the cosine of the phase turn, so the 0.82 threshold allows about 35 degrees. The
        // small constant makes it 0 on silence instead of dividing by zero.
        const double coherence = turn.real() / (std::abs (residual) * std::abs (r7) + 1e-12);
        if (coherence > 0.82 && r0 > 3.0 * std::norm (r50) + 1e-12)
            ++r.newPartialCount;
        // Weak partials have unreliable phase, so weighting by magnitude keeps them from steering
        // the mean and spread.
        const double weight = std::abs (residual) * std::abs (r7);
        weightSum += weight;
        centsSum += weight * cents;
        centsSquares += weight * cents * cents;

        // An octave above, the confirmed note's even harmonics are the candidate's own, so
        // comparing there would set the residual against itself. The louder of the points a
        // semitone either side is used instead.
        const double v = octaveAbove ? std::max (residualPower (nu * std::exp2 (-1.0 / 12.0)), residualPower (nu * std::exp2 (1.0 / 12.0)))
                                     : residualPower (2.0 * j * fundamental / rate);
        sumS += std::norm (s);
        sumR += r0;
        sumR50 += std::norm (r50);
        sumD += d;
        sumV += v;
        sumCoherent += coherence * r0;
        if (j == 1)
            firstR = r0;
    }

    r.residualGrowth = sumR / (sumR50 + 1e-11);
    r.residualShare = sumR / (sumS + 1e-11);
    r.residualDominance = sumR / (confirmation.oddResidualEnergy + sumR + 1e-11);
    r.neighbourContrast = sumR / (sumV + 1e-11);
    r.residualCoherence = sumCoherent / (sumR + 1e-11);
    r.residualWeightedShare = 4.0 * sumR / ((n - 1) * confirmation.weightedResidualEnergy);
    r.meanCentsDeviation = centsSum / (weightSum + 1e-11);
    // Weighted mean square minus squared mean; rounding can take it below zero when the deviations
    // are nearly equal.
    r.centsSpread = std::sqrt (std::max (0.0, centsSquares / (weightSum + 1e-11) - r.meanCentsDeviation * r.meanCentsDeviation));
    // Approaches 1 when the residual has the same pattern across harmonics as the prediction, and
    // cannot exceed 1 beyond rounding.
    r.predictionCoherence = std::norm (sumQ) / (sumD * sumR + 1e-11);
    r.firstHarmonicShare = firstR / (sumR + 1e-11);
    r.octavePowerShare = octavePower / (sumS + 1e-11);
    r.octaveResidualShare = octavePower / (sumR + 1e-11);
    r.residualPeriodicity = ResidualPeriodicity (frame.signalB, frame.window, n, rate, f);

    // Passes the candidate's frequency relative to the confirmed fundamental, about 2 for an
    // octave above.
    const auto shift = ApplyHarmonicShift (pairs.data(), pairCount, f / fundamental, confirmation.shiftFit);
    r.shiftAmount = shift.shift;
    r.shiftGain = shift.gain;
    r.shiftResidual = shift.fitResidual;
    r.shiftMisfit = shift.residualToX;
    r.shiftMisfitResidual = shift.residualToDiff;
    r.predictedRatio = shift.energyRatio;
    r.predictedEnergy = shift.energyY;
    return r;
}

// Rejects in up to three stages: an octave explained by the confirmed note (strict only), any
// failed threshold, and harmonics explained by the shifted prediction.
bool AcceptHarmonicFeatures (const HarmonicFeatureRecord& r, bool strict) noexcept
{
    const bool lowOctaveEnergy = r.octavePowerShare < 0.09 && r.residualStep < 1.8 && r.residualDecay < 4.0;
    const bool growthOutOfRange = r.octaveResidualShare < 0.72 && (r.oddHarmonicGrowth > 1.65 || r.oddHarmonicGrowth < 0.6);
    // The octave's energy is what the confirmed note's own odd part left behind.
    if (strict && r.octaveMisfit < 0.2 && r.halfPeriodShare > 0.04 && (lowOctaveEnergy || growthOutOfRange))
        return false;

    // Sharp and flat deviations are judged alike.
    const double mean = std::abs (r.meanCentsDeviation);
    // Mean and spread share one budget: a mean of 30 cents passes with a spread of 35 (52.75) but
    // fails with 36 (53.4). The last clause fails only when the residual both mirrors the
    // prediction and sits almost wholly in the first harmonic.
    const bool holds = r.periodCorrelation >= 0.8 && r.oddHarmonicGrowth >= 0.25 && r.oddHarmonicGrowth <= 2.5
                       && r.residualDominance >= (strict ? 0.72 : 0.6) && r.residualGrowth >= 2.5
                       && r.neighbourContrast >= 0.9 && r.newPartialCount >= 2 && r.residualCoherence >= 0.65
                       && (! strict || r.oddResidualFraction <= 0.35) && r.residualWeightedShare >= 0.49
                       && r.residualPeriodicity >= 0.46 && mean <= 45.0 && mean + 0.65 * r.centsSpread <= 53.0
                       && r.residualShare >= 0.045 && (r.residualStep >= 0.55 || r.residualDecay >= 6.0)
                       && (r.predictionCoherence < 0.975 || r.firstHarmonicShare < 0.85);
    if (! holds)
        return false;
    // The shifted prediction of the confirmed note explains the candidate's harmonics: nothing new is there.
    return ! (r.predictedRatio >= 0.04 && r.shiftResidual < 0.14 && r.shiftMisfitResidual < 0.7 && r.shiftMisfit < 0.14);
}
