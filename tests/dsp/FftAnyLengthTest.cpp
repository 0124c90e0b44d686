/*
 * Compares three in-place transforms with a direct sum: FftRadix2 for powers of two, and
 * FftAnyLength and FftOfAnyLength for other lengths as well. Each gets its own copy of the same
 * input, because it overwrites what it is given. Hand-worked spectra, refusals and the empty
 * signal follow.
 */
#include "dsp/fft/FftAnyLength.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    using Signal = std::vector<std::complex<double>>;

    Signal DirectDft (const Signal& x)
    {
        const size_t n = x.size();
        Signal out (n);
        for (size_t k = 0; k < n; ++k)
            for (size_t j = 0; j < n; ++j)
            {
                // Reducing j * k modulo n keeps the angle within one turn, where cos and sin lose
                // least precision.
                const double angle = -2.0 * std::numbers::pi * (double) ((j * k) % n) / (double) n;
                out[k] += x[j] * std::complex<double> (std::cos (angle), std::sin (angle));
            }
        return out;
    }

    Signal Random (size_t n, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> value (-1.0, 1.0);
        Signal x (n);
        for (auto& v : x)
            v = { value (random), value (random) };
        return x;
    }

    // Walks the length of a, so b must be at least as long.
    double LargestError (const Signal& a, const Signal& b)
    {
        double error = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            error = std::max (error, std::abs (a[i] - b[i]));
        return error;
    }

    // Returns an empty string when nothing is thrown. Exceptions other than std::domain_error pass
    // through and fail the test.
    std::string Thrown (void (*transform) (Signal&), Signal& x)
    {
        try
        {
            transform (x);
        }
        catch (const std::domain_error& e)
        {
            return std::string ("domain: ") + e.what();
        }
        return {};
    }
}

TEST (FftAnyLength, BothTransformsMatchTheDirectSumForEveryLengthUpTo64And1000)
{
    // Steps through 1 to 64 one by one, then jumps to 1000.
    for (size_t n = 1; n <= 1000; n = n < 64 ? n + 1 : 1000)
    {
        const Signal x = Random (n, (unsigned) n);
        const Signal expected = DirectDft (x);
        Signal any = x;
        FftAnyLength (any);
        EXPECT_LT (LargestError (any, expected), 1e-10 * (double) n) << n;
        // True for powers of two, including 1. The radix-2 result is held to a bound a hundred
        // times tighter.
        if ((n & (n - 1)) == 0)
        {
            Signal radix = x;
            FftRadix2 (radix);
            EXPECT_LT (LargestError (radix, expected), 1e-12 * (double) n) << n;
            EXPECT_LT (LargestError (radix, any), 1e-10 * (double) n) << n;
        }
        Signal chosen = x;
        FftOfAnyLength (chosen);
        EXPECT_LT (LargestError (chosen, expected), 1e-10 * (double) n) << n;
        // The step expression yields 1000 again from here, so without this the loop would never
        // end.
        if (n == 1000)
            break;
    }
}

TEST (FftAnyLength, KnownTransformsAndRefusals)
{
    Signal one { { 0.25, -3.0 } };
    FftRadix2 (one);
    EXPECT_EQ (one[0], std::complex<double> (0.25, -3.0));

    Signal ones (8, 1.0);
    FftRadix2 (ones);
    EXPECT_NEAR (ones[0].real(), 8.0, 1e-12);
    for (size_t k = 1; k < 8; ++k)
        EXPECT_LT (std::abs (ones[k]), 1e-12);

    Signal impulse (8);
    impulse[0] = 1.0;
    FftRadix2 (impulse);
    for (const auto& v : impulse)
        EXPECT_LT (std::abs (v - 1.0), 1e-12);

    Signal empty;
    EXPECT_EQ (Thrown (FftRadix2, empty), "domain: Length is not a power of 2");
    Signal three { 1.0, 2.0, 3.0 };
    EXPECT_EQ (Thrown (FftRadix2, three), "domain: Length is not a power of 2");
    // The refusal must come before any element is changed.
    EXPECT_EQ (three, (Signal { 1.0, 2.0, 3.0 }));

    // Length zero is an error for FftRadix2 but a no-op for these two.
    FftAnyLength (empty);
    FftOfAnyLength (empty);
    EXPECT_TRUE (empty.empty());
}
