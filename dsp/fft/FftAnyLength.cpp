/*
 * Transforms lists of complex doubles in place, leaving the arithmetic to FFTW. A power-of-two
 * length takes one FFTW transform; other lengths become a circular convolution built from three
 * transforms of a longer, zero-padded list. Plans are made and destroyed under the shared planner
 * lock, but run outside it. The convolution writes to the caller's list only in its last loop, so
 * an exception before that leaves the list as it was.
 */
#include "dsp/fft/FftAnyLength.h"

#include "dsp/fft/FftwPlanner.h"

#include <fftw3.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <numbers>
#include <stdexcept>

namespace
{
    bool IsPowerOfTwo (size_t n) { return n != 0 && (n & (n - 1)) == 0; }

    void Conjugate (std::vector<std::complex<double>>& data)
    {
        for (auto& x : data)
            x = std::conj (x);
    }
}

void FftRadix2 (std::vector<std::complex<double>>& data)
{
    const size_t n = data.size();
    if (! IsPowerOfTwo (n))
        throw std::domain_error ("Length is not a power of 2");
    if (n > (size_t) std::numeric_limits<int>::max())
        throw std::length_error ("Vector too large");

    auto* buffer = reinterpret_cast<fftw_complex*> (data.data());
    fftw_plan plan;
    {
        const std::lock_guard<std::mutex> lock (FftwPlannerMutex());
        // Estimated plans never write to the arrays while planning, so the data survives a failed plan.
        plan = fftw_plan_dft_1d ((int) n, buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    if (plan == nullptr)
        throw std::bad_alloc();
    fftw_execute (plan);
    // The planning lock ended with its block above; holding it still would lock a non-recursive
    // mutex twice on one thread.
    const std::lock_guard<std::mutex> lock (FftwPlannerMutex());
    fftw_destroy_plan (plan);
}

void FftAnyLength (std::vector<std::complex<double>>& data)
{
    const size_t n = data.size();
    // The loop stops at the first power of two above 2n, which leaves room for the 2n - 1 offsets
    // from -(n - 1) to n - 1: n = 3 gives m = 8, n = 5 gives 16.
    size_t m = 2;
    while (m / 2 <= n)
    {
        if (m > std::numeric_limits<size_t>::max() / 4)
            throw std::length_error ("Vector too large");
        m *= 2;
    }
    if (n == 0)
        return;

    // Since jk = (j² + k² - (k - j)²) / 2, X_k is chirp[k] times the convolution of x_j·chirp[j]
    // with the conjugated chirp.
    std::vector<std::complex<double>> chirp (n);
    const uint64_t twice = 2 * (uint64_t) n;
    for (size_t k = 0; k < n; ++k)
    {
        // k² mod 2n exactly, so that the angle stays small for long lists.
        const uint64_t square = (uint64_t) (((unsigned __int128) k * k) % twice);
        const double angle = -std::numbers::pi * (double) square / (double) n;
        chirp[k] = square == 0 ? std::complex<double> (1.0, 0.0) : std::polar (1.0, angle);
    }

    std::vector<std::complex<double>> a (m), b (m);
    for (size_t k = 0; k < n; ++k)
        a[k] = data[k] * chirp[k];
    b[0] = chirp[0];
    // Negative offsets wrap round to the end: with n = 3 and m = 8, entries 0, 1, 2, 6 and 7 are
    // filled and the rest stay zero.
    for (size_t k = 1; k < n; ++k)
        b[k] = b[m - k] = std::conj (chirp[k]);

    FftRadix2 (a);
    FftRadix2 (b);
    for (size_t k = 0; k < m; ++k)
        a[k] *= b[k];
    // Conjugating before and after makes the forward transform an inverse one; its division by m
    // waits for the last loop.
    Conjugate (a);
    FftRadix2 (a);
    Conjugate (a);

    for (size_t k = 0; k < n; ++k)
        data[k] = a[k] / (double) m * chirp[k];
}

void FftOfAnyLength (std::vector<std::complex<double>>& data)
{
    if (data.empty())
        return;
    if (IsPowerOfTwo (data.size()))
        FftRadix2 (data);
    else
        FftAnyLength (data);
}
