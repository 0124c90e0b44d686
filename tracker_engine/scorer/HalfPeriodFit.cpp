/*
 * Fits a gain and a slope term that map the predicted odd-harmonic part of a signal onto the
 * actual one, in four stretches centred evenly from the first sample to the last. Weighted sums
 * gathered per stretch give both the fit and its error without a second pass. The four pairs are
 * then interpolated along the buffer to subtract the scaled prediction from every sample, and the
 * pooled errors and energies become the returned ratios.
 */
#include "tracker_engine/scorer/HalfPeriodFit.h"

#include <algorithm>
#include <array>
#include <cmath>

HalfPeriodFit FitHalfPeriodOddPart (const float* x, const DecimatedFrame& frame, int32_t n, float* residual,
                                   double rate, double period) noexcept
{
    const float* u = frame.signalA;
    const float* v = frame.signalB;
    const auto h = static_cast<int32_t> (period / 2.0);
    // The fraction that whole-sample indexing loses: a period of 101 gives h = 50 and phi = 0.5.
    const double phi = period / 2.0 - h;
    auto d = static_cast<int32_t> (0.0055 * rate);
    if (d < 4)
        d = 3;
    // Spacing of the stretch centres: n = 301 gives 100, so they sit at 0, 100, 200 and 300.
    const double segLen = (n - 1) / 3.0;

    const auto prediction = [u, v] (int32_t j) { return static_cast<double> (u[j]) - static_cast<double> (v[j]); };
    const auto oddPrediction = [&] (int32_t j)
    {
        const double partner = prediction (j + h) + phi * (prediction (j + h + 1) - prediction (j + h));
        // Even harmonics repeat after half a period and cancel, while odd ones change sign and
        // come through at full size.
        return 0.5 * (prediction (j) - partner);
    };
    const auto oddSignal = [x, h, phi] (int32_t j)
    {
        const double a = x[j + h], b = x[j + h + 1];
        return 0.5 * (static_cast<double> (x[j]) - (a + phi * (b - a)));
    };

    std::array<double, 4> alpha {}, beta {};
    double residualSum = 0.0, oddSum = 1e-18, signalSum = 1e-18;
    for (int32_t i = 0; i < 4; ++i)
    {
        const auto c = static_cast<int32_t> (std::round (i * segLen));
        const int32_t lo = std::max (c - d, 0), hi = std::min (c + d + 1, n);
        double m = 1e-16, l = 1e-16, o = 1e-16, sum = 0.0, tot = 0.0, s2 = 0.0;
        for (int32_t j = lo; j < hi; j += 2)
        {
            const double a0 = oddPrediction (j);
            const double da = oddPrediction (j + 1) - a0;
            const double b = oddSignal (j);
            const double w = 1.0 - 0.65 * std::abs (j - c) / d;
            m += w * a0 * a0;
            l += w * da * da;
            o += w * b * b;
            sum += w * a0 * da;
            tot += w * a0 * b;
            s2 += w * da * b;
            signalSum += w * static_cast<double> (x[j]) * static_cast<double> (x[j]);
        }
        const double wl = 6e-5 * m + l;
        // Solves the two-parameter least squares in closed form with a light penalty that draws
        // the gain towards 1 and the slope term towards 0, so a weak or ambiguous stretch stays
        // near the plain prediction.
        double a = ((0.008 * m + tot) * wl - s2 * sum) / std::max (1.008 * m * wl - sum * sum, 1e-27);
        a = std::min (a, 2.3);
        if (a < 0.35)
            a = 0.35;
        // Solved again from the limited gain, so the slope term is the best match for the gain
        // actually used.
        double b = (s2 - a * sum) / wl;
        b = std::min (b, 0.08 * period);
        if (b < -0.08 * period)
            b = -0.08 * period;
        alpha[static_cast<size_t> (i)] = a;
        beta[static_cast<size_t> (i)] = b;
        // The squared error expanded from the sums; rounding could push it slightly below zero.
        residualSum += std::max (0.0, b * b * l + 2.0 * a * b * sum + a * a * m - 2.0 * b * s2 + o - 2.0 * a * tot);
        oddSum += o;
    }

    for (int32_t j = 0; j < n; ++j)
    {
        const double t = j / segLen;
        // Capped at 2 so the last sample has a right-hand neighbour: there t = 3 gives k = 2 and f
        // = 1.
        const int32_t k = std::min (static_cast<int32_t> (std::floor (t)), 2);
        const double f = t - k;
        const auto ks = static_cast<size_t> (k);
        const double a = alpha[ks] + f * (alpha[ks + 1] - alpha[ks]);
        const double b = beta[ks] + f * (beta[ks + 1] - beta[ks]);
        const double p = prediction (j);
        residual[j] = static_cast<float> (static_cast<double> (x[j]) - (p * a + (prediction (j + 1) - p) * b));
    }

    HalfPeriodFit fit;
    fit.oddResidual = residualSum / oddSum;
    fit.oddEnergy = oddSum / signalSum;
    const auto [lowest, highest] = std::minmax_element (alpha.begin(), alpha.end());
    fit.gainSpread = *highest - *lowest;
    return fit;
}
