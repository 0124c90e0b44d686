/*
 * Measures how well a note's comb, the mean of two echoes whole periods back, predicts the
 * captured signal. The best lag scaling and gain are chosen on sound 47 to 64 ms old, then the
 * same comb is applied to the newest 10 ms and to a window 71 ms older. A new sound that the comb
 * cannot predict therefore shows up as growth of the residual between the two windows.
 */
#include "tracker_engine/scorer/CombCorrelation.h"

#include <algorithm>
#include <cmath>

namespace
{
    // These are steps of about 18 cents, from -36 to +36 in lag. A longer lag means a lower pitch,
    // so ratio 1.0210121 is reported as -36 cents.
    constexpr std::array<double, 5> kLagRatios { 0.9794203, 0.9896572, 1.0, 1.0104514, 1.0210121 };
    // Masking wraps an index, negative ones included, only while kLength is a power of two.
    constexpr int32_t kRingMask = CaptureRingView::kLength - 1;

    // The (1, 0, 2, 0, 1)/4 smoothed ring centred three samples before q.
    float Smoothed (const CaptureRingView& ring, int32_t q) noexcept
    {
        const auto at = [&ring] (int32_t i) { return ring.samples[i & kRingMask]; };
        return 0.25f * (at (q - 1) + 2.0f * at (q - 3) + at (q - 5));
    }

    float SmoothedDelayed (const CaptureRingView& ring, int32_t q, double lag) noexcept
    {
        const auto whole = static_cast<int32_t> (lag);
        const auto fraction = static_cast<float> (lag - whole);
        // Interpolates linearly between whole delays: a lag of 100.25 takes 0.75 of delay 100 and
        // 0.25 of delay 101.
        const float a = Smoothed (ring, q - whole);
        return a + fraction * (Smoothed (ring, q - whole - 1) - a);
    }

    // Samples back from the write position of the oldest sample a smoothed value at lag, back places before the
    // write position, reads.
    int32_t Reach (int32_t back, double lag) noexcept { return back + static_cast<int32_t> (lag) + 6; }
}

// Returns the signal energy, the residual energy and the energy of the residual's point-to-point
// changes, in that order. The tiny seeds keep later ratios finite, so silence gives 1 rather than
// 0/0.
std::array<double, 3> MeasureCombResidual (const CombSetting& comb, double age) noexcept
{
    const auto n = static_cast<int32_t> (0.01 * comb.rate);
    if (n < 1)
        return { 1e-15, 1e-15, 1e-15 };
    const int32_t start = comb.ring.write - static_cast<int32_t> (age * comb.rate);
    double ex = 1e-15, ee = 1e-15, ed = 1e-15, previous = 0.0;
    for (int32_t j = 0; 8 * j < n; ++j)
    {
        const int32_t q = start - 8 * j;
        const double x = Smoothed (comb.ring, q);
        const float echo = SmoothedDelayed (comb.ring, q, comb.lag1) + SmoothedDelayed (comb.ring, q, comb.lag2);
        const double r = x - 0.5 * comb.gain * static_cast<double> (echo);
        ex += x * x;
        ee += r * r;
        if (j >= 1)
            ed += (previous - r) * (previous - r);
        previous = r;
    }
    return { ex, ee, ed };
}

CombCorrelation MeasureCombCorrelation (const CaptureRingView& ring, double rate, float note) noexcept
{
    CombCorrelation result;
    const double f = 440.0 * std::pow (2.0, static_cast<double> (note - 69.0f) / 12.0);
    // Picks the whole number of periods nearest 42 ms, at least 2. For 440 Hz, 18.48 rounds to 18,
    // so the echoes lie 18 and 19 periods back. A component at half the note's frequency has
    // opposite signs at the two lags and averages out.
    const double h = std::max (std::round (0.042 * f), 2.0);
    const double period = rate / f;
    const double lag1 = h * period, lag2 = (h + 1.0) * period;
    const auto d = static_cast<int32_t> (0.047 * rate);
    const auto e = static_cast<int32_t> (0.064 * rate);

    // The oldest points the correlation and the older residual window evaluate, before their echoes.
    const double longestLag = kLagRatios.back() * lag2;
    const int32_t residualBack =
        static_cast<int32_t> (0.071 * rate) + 8 * ((static_cast<int32_t> (0.01 * rate) - 1) / 8);
    const int32_t correlationBack = d + 16 * std::max ((e - 1 - d) / 16, 0);
    const int32_t back = std::max (residualBack, correlationBack);
    // The finite test comes first because Reach casts the lag to an integer. A comb reaching past
    // the ring reports neutral ratios of 1.
    if (! std::isfinite (longestLag) || Reach (back, longestLag) > CaptureRingView::kLength)
    {
        result.residualRatio = result.residualGrowth = result.slopeGrowth = 1.0f;
        return result;
    }

    double best = -1.0;
    CombSetting comb { rate, ring, 1.0, lag1, lag2 };
    for (const double ratio : kLagRatios)
    {
        const double l1 = ratio * lag1, l2 = ratio * lag2;
        double xy = 0.0, xx = 1e-16, yy = 1e-16;
        int32_t k = d;
        do
        {
            const int32_t q = ring.write - k;
            const double x = Smoothed (ring, q);
            const double y = 0.5 * static_cast<double> (SmoothedDelayed (ring, q, l1) + SmoothedDelayed (ring, q, l2));
            xy += x * y;
            xx += x * x;
            yy += y * y;
            k += 16;
        } while (k < e);
        const double c = xy / std::sqrt (xx * yy);
        // The comparison is strict and starts at -1, so silence, with correlation 0, keeps the
        // first ratio and the lowest gain, 0.45.
        if (c > best)
        {
            best = c;
            double gain = std::min (xy / yy, 1.4);
            if (gain < 0.45)
                gain = 0.45;
            comb.gain = gain;
            comb.lag1 = l1;
            comb.lag2 = l2;
            result.cents = static_cast<float> (-1200.0 * std::log2 (ratio));
        }
    }
    result.correlation = static_cast<float> (best);
    const auto now = MeasureCombResidual (comb, 0.0);
    const auto before = MeasureCombResidual (comb, 0.071);
    result.residualRatio = static_cast<float> (now[1] / now[0]);
    // The lower bound stops a nearly perfect older fit from inflating the growth: with older
    // energies 1 and 0.001, a residual of 0.03 now gives 10 rather than 30.
    result.residualGrowth = static_cast<float> (now[1] / std::max (0.003 * before[0], before[1]));
    result.slopeGrowth = static_cast<float> (now[2] / std::max (0.00035 * before[0], before[2]));
    return result;
}
