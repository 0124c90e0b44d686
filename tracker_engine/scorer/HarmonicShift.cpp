/*
 * Compares a signal with its periodic prediction harmonic by harmonic and finds the time shift and
 * gain that line the two up. WindowedDftPair measures one frequency in both signals, giving the
 * two values a HarmonicPair holds. SearchHarmonicShift fits shift and gain on odd harmonics;
 * ApplyHarmonicShift then carries that fit to the harmonics of another fundamental and measures
 * what stays unexplained. The search has to come first, because the second step reads its shift,
 * gain and energyY.
 */
#include "tracker_engine/scorer/HarmonicShift.h"

#include <algorithm>
#include <cmath>
#include <numbers>

std::array<std::complex<double>, 2> WindowedDftPair (const DecimatedFrame& frame, int32_t start, int32_t count,
                                                     double f) noexcept
{
    if (count <= 0)
        return {};
    const double omega = 2.0 * std::numbers::pi * f;
    const double s = std::sin (omega), c = std::cos (omega);
    const double twoC = 2.0 * c;
    double a1 = 0.0, a2 = 0.0, b1 = 0.0, b2 = 0.0;
    // Clenshaw recurrence from the oldest sample to the newest, both signals in lockstep.
    for (int32_t k = count - 1; k >= 0; --k)
    {
        const double w = frame.window[k];
        const double a0 = w * static_cast<double> (frame.signalA[start + k]) + twoC * a1 - a2;
        const double b0 = w * static_cast<double> (frame.signalB[start + k]) + twoC * b1 - b2;
        a2 = a1;
        a1 = a0;
        b2 = b1;
        b1 = b0;
    }
    // a1 and b1 now hold the recurrence's b_0 and a2, b2 its b_1.
    const double theta = omega * static_cast<double> (start);
    // The recurrence counts phase from start; this turn refers it to sample 0, so blocks with
    // different starts stay comparable in phase.
    const std::complex<double> rotation (std::cos (theta), std::sin (theta));
    const std::complex<double> ya (a1 - c * a2, s * a2);
    const std::complex<double> yb (b1 - c * b2, s * b2);
    return { ya * rotation, yb * rotation };
}

HarmonicShiftFit SearchHarmonicShift (const HarmonicPair* pairs, int32_t count) noexcept
{
    count = std::clamp (count, 0, HarmonicShiftFit::kMaxPairs);
    double ex = 0.0, ey = 0.0;
    for (int32_t i = 0; i < count; ++i)
    {
        ex += std::norm (pairs[i].x);
        ey += std::norm (pairs[i].y);
    }
    HarmonicShiftFit fit;
    double best = 1e30;
    const auto trial = [&] (double u)
    {
        const std::complex<double> z (std::cos (2.0 * std::numbers::pi * u), std::sin (2.0 * std::numbers::pi * u));
        const std::complex<double> z2 = z * z;
        // Harmonic h turns by h times the shift, so zh runs through z, z^3, z^5 for pairs 0, 1, 2.
        std::complex<double> zh = z;
        double sum = 0.0;
        for (int32_t i = 0; i < count; ++i)
        {
            sum += std::real (pairs[i].y * zh * std::conj (pairs[i].x));
            zh *= z2;
        }
        // Least-squares gain for this shift, held to 0.45..1.65. With g fixed, r is the expanded
        // squared error, floored at 0 against rounding.
        double g = std::min (sum / (1e-13 + ey), 1.65);
        if (g < 0.45)
            g = 0.45;
        const double r = std::max (0.0, g * g * ey - 2.0 * g * sum + ex);
        // The small penalty decides between near-equal errors in favour of the smaller shift: a
        // quarter period adds 0.000625 of the signal's energy.
        const double cost = 0.01 * ex * u * u + r;
        if (best > cost)
        {
            best = cost;
            fit.shift = u;
            fit.gain = g;
            fit.fitResidual = r / (ex + 1e-13);
        }
    };
    for (int32_t k = -16; k <= 16; ++k)
        trial (k / 64.0);
    // Copied first, because trial overwrites fit.shift while the finer steps run around it.
    const double coarse = fit.shift;
    for (int32_t j = -3; j <= 3; ++j)
        trial (coarse + j / 256.0);
    fit.energyY = ey;
    return fit;
}

HarmonicShiftFit ApplyHarmonicShift (const HarmonicPair* pairs, int32_t count, double ratio,
                                     HarmonicShiftFit fit) noexcept
{
    count = std::clamp (count, 0, HarmonicShiftFit::kMaxPairs);
    // The shift is in periods of the searched fundamental: at ratio 2 a shift of 0.1 turns the
    // candidate's first harmonic by 0.2 cycle and its second by 0.4.
    const double theta = fit.shift * 2.0 * std::numbers::pi * ratio;
    const std::complex<double> step (std::cos (theta), std::sin (theta));
    std::complex<double> w = step;
    double a = 1e-13, b = 1e-13, c = 1e-13, r = 0.0;
    for (int32_t i = 0; i < count; ++i)
    {
        const auto& p = pairs[i];
        a += std::norm (p.x);
        b += std::norm (p.x - p.y);
        c += std::norm (p.y);
        r += std::norm (p.x - fit.gain * w * p.y);
        w *= step;
    }
    fit.residualToX = r / a;
    fit.residualToDiff = r / b;
    fit.energyRatio = fit.energyY / c;
    return fit;
}
