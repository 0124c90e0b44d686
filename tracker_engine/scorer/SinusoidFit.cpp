/*
 * Fits a constant and up to three sinusoids of known frequency to a Hann-weighted stretch of a
 * sample ring by solving the normal equations. The matrix depends only on the frequencies and the
 * window, so it comes from closed-form sums; the samples are read in a single pass that gathers
 * the projections and the energy. Elimination with row pivoting then yields the coefficients, and
 * the smallest pivot tells how well the frequencies can be separated.
 */
#include "tracker_engine/scorer/SinusoidFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace
{
    constexpr int32_t kMaxUnknowns = 7;

    // Sum of e^(i·y·n) over n = 0..length-1.
    std::complex<double> DirichletSum (double y, int32_t length) noexcept
    {
        const double n = length;
        // The quotient below is 0/0 at y = 0, where all terms are 1 and the sum is the length.
        if (std::abs (y) < 1e-12)
            return { n, 0.0 };
        const double d = std::sin (0.5 * n * y) / std::sin (0.5 * y);
        const double half = 0.5 * (n - 1.0) * y;
        return { std::cos (half) * d, std::sin (half) * d };
    }

    // The Hann-weighted phasor sum at y radians per sample.
    std::complex<double> HannSum (double y, int32_t length) noexcept
    {
        // The Hann cosine splits into two phasors one step either side of y, hence three sums. The
        // factor 2/length makes the result 1 at y = 0, so the window's own weights must be this
        // same Hann shape with sum 1 for matrix and projections to agree.
        const double step = 2.0 * std::numbers::pi / length;
        return (2.0 / length)
               * (0.5 * DirichletSum (y, length) - 0.25 * DirichletSum (y + step, length)
                  - 0.25 * DirichletSum (y - step, length));
    }

    bool ArgumentsValid (const ProjectionWindow& window, const double* frequencies, int32_t count, int32_t delay) noexcept
    {
        if (count < 1 || count > 3 || delay < 0 || frequencies == nullptr)
            return false;
        // The limit also keeps the sum of two frequencies below 0.9 turns per sample, short of the
        // full turn where the divisor in DirichletSum is zero again.
        const double limit = 0.45 * window.rate;
        for (int32_t k = 0; k < count; ++k)
        {
            const double f = frequencies[k];
            if (! std::isfinite (f) || ! (f > 0.0) || ! (f < limit))
                return false;
            // Equal frequencies would give identical columns and a singular matrix.
            for (int32_t j = 0; j < k; ++j)
                if (std::abs (f - frequencies[j]) < 1e-6)
                    return false;
        }
        return true;
    }
}

std::complex<double> HannPhasorSum (const ProjectionWindow& window, double frequency) noexcept
{
    return HannSum (2.0 * std::numbers::pi * frequency / window.rate, window.length);
}

void FitSinusoids (SinusoidFitResult& result, const ProjectionWindow& window, const SampleRingView& ring,
                   const double* frequencies, int32_t count, int32_t delay, double pivotFloor) noexcept
{
    result = {};
    // Stored before the arguments are checked, so a refused fit still reports the count it was
    // given.
    result.frequencyCount = count;
    if (! ArgumentsValid (window, frequencies, count, delay))
        return;

    const int32_t n = window.length;
    // Unknown 0 is the constant; frequency k has its cosine at 1 + 2k and its sine at 2 + 2k, so
    // three frequencies fill all seven places.
    const int32_t unknowns = 2 * count + 1;
    std::array<double, 3> omega {};
    for (int32_t k = 0; k < count; ++k)
        omega[static_cast<size_t> (k)] = 2.0 * std::numbers::pi * frequencies[k] / window.rate;

    // The Gram matrix in closed form, augmented with the projections in its last column.
    std::array<std::array<double, kMaxUnknowns + 1>, kMaxUnknowns> m {};
    m[0][0] = 1.0;
    for (int32_t k = 0; k < count; ++k)
    {
        const auto c = HannSum (omega[static_cast<size_t> (k)], n);
        const auto cosine = static_cast<size_t> (1 + 2 * k);
        m[0][cosine] = m[cosine][0] = c.real();
        m[0][cosine + 1] = m[cosine + 1][0] = c.imag();
        for (int32_t l = 0; l <= k; ++l)
        {
            // Products of sines and cosines become half sums of phasors at the difference and sum
            // frequencies. For l = k the difference term is 1, so a diagonal entry lies near 0.5
            // when the sum term is small.
            const auto difference = HannSum (omega[static_cast<size_t> (l)] - omega[static_cast<size_t> (k)], n);
            const auto sum = HannSum (omega[static_cast<size_t> (l)] + omega[static_cast<size_t> (k)], n);
            const auto lc = static_cast<size_t> (1 + 2 * l);
            m[lc][cosine] = m[cosine][lc] = 0.5 * (difference.real() + sum.real());
            m[lc + 1][cosine + 1] = m[cosine + 1][lc + 1] = 0.5 * (difference.real() - sum.real());
            m[lc][cosine + 1] = m[cosine + 1][lc] = 0.5 * (sum.imag() - difference.imag());
            m[lc + 1][cosine] = m[cosine][lc + 1] = 0.5 * (sum.imag() + difference.imag());
        }
    }

    // Projections of the window's samples, oldest first, with one rotating phasor per frequency.
    std::array<double, kMaxUnknowns> b {};
    std::array<std::complex<double>, 3> step {};
    std::array<std::complex<double>, 3> phasor {};
    for (int32_t k = 0; k < count; ++k)
    {
        step[static_cast<size_t> (k)] = { std::cos (omega[static_cast<size_t> (k)]), std::sin (omega[static_cast<size_t> (k)]) };
        phasor[static_cast<size_t> (k)] = { 1.0, 0.0 };
    }
    const int64_t length = ring.length;
    // The second addition and modulo bring a negative start back into the ring: with length 1000,
    // writeIndex 100, delay 0 and n = 300, -200 becomes 800.
    int64_t index = ((static_cast<int64_t> (ring.writeIndex) - delay - n) % length + length) % length;
    double energy = 0.0;
    for (int32_t s = 0; s < n; ++s)
    {
        const double x = ring.samples[index];
        if (++index == length)
            index = 0;
        // One non-finite sample would spoil all the sums, so the fit ends here with ok still
        // false.
        if (! std::isfinite (x))
        {
            result.energy = energy;
            return;
        }
        const double u = window.weights[static_cast<size_t> (s)] * x;
        b[0] += u;
        energy += u * x;
        for (int32_t k = 0; k < count; ++k)
        {
            auto& p = phasor[static_cast<size_t> (k)];
            b[static_cast<size_t> (1 + 2 * k)] += u * p.real();
            b[static_cast<size_t> (2 + 2 * k)] += u * p.imag();
            const auto& r = step[static_cast<size_t> (k)];
            // The phasor turns after its use, so it is 1 at the oldest sample and phases refer to
            // that sample. Both parts are computed from the old value before it is replaced.
            p = { p.real() * r.real() - p.imag() * r.imag(), p.imag() * r.real() + p.real() * r.imag() };
        }
    }
    result.energy = energy;
    // The weights sum to 1, so a lone sinusoid of amplitude A projects to about A/2; doubling
    // restores A.
    result.transformAmplitude = 2.0 * std::hypot (b[1], b[2]);

    const auto rhs = static_cast<size_t> (unknowns);
    for (int32_t r = 0; r < unknowns; ++r)
        m[static_cast<size_t> (r)][rhs] = b[static_cast<size_t> (r)];

    double smallest = 1.0;
    for (int32_t j = 0; j < unknowns; ++j)
    {
        const auto col = static_cast<size_t> (j);
        size_t pivotRow = col;
        for (auto r = col + 1; r < rhs; ++r)
            if (std::abs (m[r][col]) > std::abs (m[pivotRow][col]))
                pivotRow = r;
        const double magnitude = std::abs (m[pivotRow][col]);
        smallest = std::min (smallest, magnitude);
        // As two frequencies approach each other their columns become nearly alike, and a pivot
        // sinks from about 0.5 towards zero.
        if (! std::isfinite (magnitude) || magnitude < pivotFloor)
        {
            result.smallestPivot = smallest;
            return;
        }
        std::swap (m[pivotRow], m[col]);
        for (auto r = col + 1; r < rhs; ++r)
        {
            const double factor = m[r][col] / m[col][col];
            // The range includes column rhs, so the projections undergo the same row operations as
            // the matrix.
            for (auto c = col + 1; c <= rhs; ++c)
                m[r][c] -= factor * m[col][c];
            m[r][col] = 0.0;
        }
    }
    result.smallestPivot = smallest;

    std::array<double, kMaxUnknowns> theta {};
    // Solved from the last unknown upwards, as each row needs the values already found after it.
    for (int32_t r = unknowns - 1; r >= 0; --r)
    {
        const auto row = static_cast<size_t> (r);
        double value = m[row][rhs];
        for (auto c = row + 1; c < rhs; ++c)
            value -= m[row][c] * theta[c];
        value /= m[row][row];
        if (! std::isfinite (value))
            return;
        theta[row] = value;
    }

    double explained = 0.0;
    // At the least-squares solution the explained energy is the coefficients times the
    // projections. This needs the untouched b, not the column changed by elimination; rounding can
    // push the difference below zero, hence the clamp.
    for (size_t r = 0; r < rhs; ++r)
        explained += theta[r] * b[r];
    result.re = theta[1];
    // a·cos + b·sin is the real part of (a - ib)·e^(iωn), which is why the sine coefficient is
    // negated.
    result.im = -theta[2];
    result.amplitude = std::hypot (theta[1], theta[2]);
    result.offset = theta[0];
    result.residual = std::max (0.0, energy - explained);
    result.ok = result.residual != std::numeric_limits<double>::infinity() && std::isfinite (result.amplitude);
}

void FitSinusoidsLeastSquares (SinusoidFitResult& result, const ProjectionWindow& window, const SampleRingView& captureRing,
                               const double* frequencies, int32_t count, int32_t delay) noexcept
{
    FitSinusoids (result, window, captureRing, frequencies, count, delay, 0.15);
}

// Differs from the capture fit only in its floor: a smallest pivot of 0.13 passes here and fails
// there.
void FitSinusoidsOnRing (SinusoidFitResult& result, const ProjectionWindow& window, const SampleRingView& analysisRing,
                         const double* frequencies, int32_t count, int32_t delay) noexcept
{
    FitSinusoids (result, window, analysisRing, frequencies, count, delay, 0.12);
}
