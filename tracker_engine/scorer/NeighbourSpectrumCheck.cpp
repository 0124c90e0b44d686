/*
 * Decides whether a short signal's spectrum fits one note better than the notes a semitone either
 * side of it. CheckNoteAgainstNeighbours windows the samples into the scratch buffer, transforms
 * them in place, lets FindResidualPeaks pick the strongest peaks, and sums how far these peaks
 * support the rival harmonic series. The spectrum passes between the two functions only through
 * the scratch's work buffer, so peaks must be read before the next check overwrites it.
 */
#include "tracker_engine/scorer/NeighbourSpectrumCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace
{
    // An infinite part gives infinity even when the other part is NaN, where the plain sum of
    // squares would give NaN.
    float BinPower (std::complex<float> z) noexcept
    {
        if (std::isinf (z.real()) || std::isinf (z.imag()))
            return std::numeric_limits<float>::infinity();
        return z.real() * z.real() + z.imag() * z.imag();
    }

    double NoteFrequency (int32_t note) noexcept { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

    // The Gaussian-weighted support a peak gives the harmonic series of reference (harmonic numbers 1..12).
    double Support (double f, double a, double reference, double tolerance) noexcept
    {
        const double k = std::round (f / reference);
        if (k < 1.0 || k > 12.0)
            return 0.0;
        const double z = std::abs (f - k * reference) / tolerance;
        // Higher harmonics count a little less through the fourth root. A 1300 Hz peak against a
        // 440 Hz reference has k = 3 and lies 20 Hz off; with a tolerance of 19.7 Hz, z is 1.02
        // and the support about 0.45 a.
        return z < 2.6 ? std::exp (-0.5 * z * z) * a / std::pow (k, 0.25) : 0.0;
    }

    // As Support for the odd harmonics of reference only.
    double OddSupport (double f, double a, double reference, double tolerance) noexcept
    {
        // For a 220 Hz reference a peak at 660 Hz counts as k = 3, while one at 880 Hz (k = 4)
        // gives nothing.
        const double k = std::round (f / reference);
        return std::fmod (k, 2.0) == 1.0 ? Support (f, a, reference, tolerance) : 0.0;
    }
}

SpectralPeakScratch::SpectralPeakScratch() noexcept
{
    for (int32_t k = 0; k < kSize / 2; ++k)
    {
        const auto a = static_cast<float> (-2.0 * std::numbers::pi * k / kSize);
        twiddles[static_cast<size_t> (k)] = { std::cos (a), std::sin (a) };
    }
    for (int32_t i = 0; i < kSize; ++i)
    {
        uint32_t reversed = 0;
        // Eleven bits index the 2048 entries, so 1 maps to 1024 and 3 to 1536; another kSize needs
        // other bit counts here.
        for (int32_t b = 0; b < 11; ++b)
            reversed |= ((static_cast<uint32_t> (i) >> b) & 1u) << (10 - b);
        bitReverse[static_cast<size_t> (i)] = static_cast<uint16_t> (reversed);
    }
}

ResidualPeakList FindResidualPeaks (const SpectralPeakScratch& scratch, double rate) noexcept
{
    constexpr int32_t size = SpectralPeakScratch::kSize;
    // Every peak needs both neighbouring bins inside the transform.
    const int32_t i0 = std::max (static_cast<int32_t> (143360.0 / rate), 1);
    // Both constants are a frequency times 2048 (70 and 3650 Hz), so dividing by the rate gives
    // bins: 11 to 622 at 12000 Hz.
    const int32_t i1 = std::min (static_cast<int32_t> (7475200.0 / rate), size - 2);
    ResidualPeakList peaks {};
    const auto power = [&scratch] (int32_t i)
    { return static_cast<double> (BinPower (scratch.work[static_cast<size_t> (i)])); };
    for (int32_t i = i0; i <= i1; ++i)
    {
        const double p = power (i), below = power (i - 1), above = power (i + 1);
        // Strict towards the lower bin only, so two equal neighbouring bins yield one peak. The
        // last list entry is the smallest and must be beaten; a NaN power fails the comparison and
        // is skipped.
        if (! (p > below && p > 1e-12 && p >= above && std::sqrt (p) > peaks.back().amplitude))
            continue;
        const double l0 = std::log (p);
        const double lm = std::log (std::max (below, 1e-18)), lp = std::log (std::max (above, 1e-18));
        // The vertex of a parabola through the three log powers. With l0 = 0, lm = -2 and lp = -1
        // the peak moves 0.17 bin upwards; the 1e-12 keeps the divisor below zero.
        double delta = std::min (0.5 * (lm - lp) / (lm + lp - 2.0 * l0 - 1e-12), 0.5);
        if (delta < -0.5)
            delta = -0.5;
        const ResidualPeak peak { (i + delta) * rate / size, std::sqrt (p) };
        // Insert after the last entry that is not smaller, so equal amplitudes keep scan (frequency) order.
        const auto at = std::upper_bound (peaks.begin(), peaks.end(), peak,
                                          [] (const ResidualPeak& a, const ResidualPeak& b)
                                          { return a.amplitude > b.amplitude; });
        // Shifts the smaller entries back by one and drops the last. The test above guarantees
        // that at is not the end.
        std::move_backward (at, peaks.end() - 1, peaks.end());
        *at = peak;
    }
    return peaks;
}

bool CheckNoteAgainstNeighbours (SpectralPeakScratch& scratch, const float* signal, const double* window, int32_t n,
                                 int32_t note, double rate, NeighbourRule rule) noexcept
{
    constexpr int32_t size = SpectralPeakScratch::kSize;
    auto& work = scratch.work;
    // Clearing removes the previous spectrum and zero-pads a signal shorter than 2048 samples.
    work.fill ({});
    n = std::clamp (n, 0, size);
    for (int32_t i = 0; i < n; ++i)
        work[scratch.bitReverse[static_cast<size_t> (i)]] =
            { static_cast<float> (static_cast<double> (signal[i]) * window[i]), 0.0f };

    // Complex values are pairs of floats; the butterflies work on the parts.
    auto* data = reinterpret_cast<float*> (work.data());
    const auto* twiddles = reinterpret_cast<const float*> (scratch.twiddles.data());
    // Each pass joins pairs of half-length transforms, which needs the bit-reversed input order.
    // The stride picks the twiddles: only the first for span 2, all 1024 for the last pass.
    for (int32_t span = 2; span <= size; span *= 2)
    {
        const int32_t half = span / 2, stride = size / span;
        for (int32_t s = 0; s < size; s += span)
            for (int32_t k = 0; k < half; ++k)
            {
                float* u = data + 2 * (s + k);
                float* x = data + 2 * (s + k + half);
                const float* w = twiddles + 2 * k * stride;
                // The plain product; the library's product decides only where both of its parts are NaN.
                float tr = x[0] * w[0] - x[1] * w[1];
                float ti = x[0] * w[1] + x[1] * w[0];
                if (std::isnan (tr) && std::isnan (ti))
                {
                    const std::complex<float> t = std::complex<float> (x[0], x[1]) * std::complex<float> (w[0], w[1]);
                    tr = t.real();
                    ti = t.imag();
                }
                const float ur = u[0], ui = u[1];
                u[0] = ur + tr;
                u[1] = ui + ti;
                x[0] = ur - tr;
                x[1] = ui - ti;
            }
    }

    const auto peaks = FindResidualPeaks (scratch, rate);
    // The list is sorted, so the loop below can stop at the first peak under 4.5 percent of the
    // strongest.
    const double threshold = 0.045 * peaks.front().amplitude;
    const double f0 = NoteFrequency (note), fLow = NoteFrequency (note - 1), fHigh = NoteFrequency (note + 1);
    double total = 1e-15, own = 0.0, low = 0.0, high = 0.0, excess = 0.0, oddBelow = 0.0;
    for (const auto& peak : peaks)
    {
        if (peak.amplitude <= 0.0 || peak.amplitude < threshold)
            break;
        const double f = peak.frequency, a = peak.amplitude;
        total += a;
        // At 440 Hz the tolerance is 12 Hz, and a semitone is about 25 Hz, so such a peak still
        // lends each neighbour roughly a tenth of its amplitude. That is why the rules compare
        // sums and leave margins.
        const double tolerance = 0.009 * f + 8.0;
        const double c0 = Support (f, a, f0, tolerance);
        const double cLow = Support (f, a, fLow, tolerance);
        const double cHigh = Support (f, a, fHigh, tolerance);
        own += c0;
        low += cLow;
        high += cHigh;
        excess += std::max (0.0, c0 - std::max (cHigh, cLow));
        oddBelow += OddSupport (f, a, 0.5 * f0, tolerance);
    }
    // Without any peak total stays at 1e-15, which passes this rule and fails the strict one,
    // whose excess is then zero.
    if (rule == NeighbourRule::lenient)
        return oddBelow < 0.15 * total || std::max (high, low) <= 0.09 * total + own;
    return std::max (high, low) <= 0.055 * total + own && 0.04 * total <= excess;
}
