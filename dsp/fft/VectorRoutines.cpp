/*
 * Implements elementwise products, sums, scalings, magnitudes and a few reductions over float
 * arrays. The routines keep no state and do not depend on one another. Two of them handle four
 * elements per step with SSE2 and leave the remainder to a scalar loop, which does all the work
 * where SSE2 is absent. Loads and stores are unaligned, so the arrays need no special alignment. A
 * count of zero writes nothing, and the reductions then return 0.
 */
#include "dsp/fft/VectorRoutines.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace VectorRoutines
{
    void Multiply (const float* a, const float* b, float* out, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i)
            out[i] = a[i] * b[i];
    }

    void MultiplyInDouble (const float* a, const double* b, float* out, size_t count) noexcept
    {
        size_t i = 0;
#if defined(__SSE2__)
        // Full groups of four only, so nothing past count is touched: a count of 10 takes two
        // vector steps and leaves elements 8 and 9 to the scalar loop.
        for (; i + 4 <= count; i += 4)
        {
            const __m128 x = _mm_loadu_ps (a + i);
            const __m128d low = _mm_mul_pd (_mm_cvtps_pd (x), _mm_loadu_pd (b + i));
            // The conversion to double reads just the lower two floats, so movehl first brings the
            // upper two down; movelh then joins both rounded halves in their original order.
            const __m128d high = _mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (x, x)), _mm_loadu_pd (b + i + 2));
            _mm_storeu_ps (out + i, _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)));
        }
#endif
        for (; i < count; ++i)
            out[i] = static_cast<float> (static_cast<double> (a[i]) * b[i]);
    }

    void Add (const float* a, const float* b, float* out, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i)
            out[i] = a[i] + b[i];
    }

    void Scale (const float* a, float scale, float* out, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i)
            out[i] = a[i] * scale;
    }

    float DotProduct (const float* a, const float* b, size_t count) noexcept
    {
        // Terms are added in index order, and small ones can vanish beside a large sum: in single
        // precision 16777216 + 1 stays 16777216.
        float sum = 0.0f;
        for (size_t i = 0; i < count; ++i)
            sum += a[i] * b[i];
        return sum;
    }

    float RootMeanSquare (const float* a, size_t count) noexcept
    {
        // Avoids dividing zero by zero, which would give NaN.
        if (count == 0)
            return 0.0f;
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            // The product is rounded to float before it joins the double sum, so a sample beyond
            // about 1.8e19 squares to infinity; widening a[i] first would change the rounding of
            // the results.
            const float square = a[i] * a[i];
            sum += square;
        }
        return static_cast<float> (std::sqrt (sum / static_cast<double> (count)));
    }

    void Magnitudes (const float* real, const float* imag, float* out, size_t count) noexcept
    {
        // The squares are not rescaled: components beyond about 1.8e19 give infinity, and those of
        // 1e-23 or less count as zero.
        for (size_t i = 0; i < count; ++i)
            out[i] = std::sqrt (real[i] * real[i] + imag[i] * imag[i]);
    }

    void InterleavedMagnitudes (const float* pairs, float gain, float* out, size_t count) noexcept
    {
        size_t i = 0;
#if defined(__SSE2__)
        const __m128 gains = _mm_set1_ps (gain);
        for (; i + 4 <= count; i += 4)
        {
            const __m128 low = _mm_loadu_ps (pairs + 2 * i);
            const __m128 high = _mm_loadu_ps (pairs + 2 * i + 4);
            // low holds r0 i0 r1 i1 and high r2 i2 r3 i3; the shuffles gather r0 r1 r2 r3 and i0
            // i1 i2 i3. A pair (3, 4) with gain 2 gives 10.
            const __m128 re = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
            const __m128 im = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
            const __m128 squares = _mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im));
            _mm_storeu_ps (out + i, _mm_mul_ps (gains, _mm_sqrt_ps (squares)));
        }
#endif
        for (; i < count; ++i)
            out[i] = gain * std::sqrt (pairs[2 * i] * pairs[2 * i] + pairs[2 * i + 1] * pairs[2 * i + 1]);
    }

    void ComplexMultiplyAccumulate (const float* aReal, const float* aImag, const float* bReal, const float* bImag,
                                    float* accReal, float* accImag, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i)
        {
            // Both parts are worked out before either accumulator changes, so an accumulator may
            // share its array with a factor. (1 + 2i)(3 + 4i) adds -5 and 10. The caller clears
            // the accumulators before the first product.
            const float re = aReal[i] * bReal[i] - aImag[i] * bImag[i];
            const float im = aReal[i] * bImag[i] + aImag[i] * bReal[i];
            accReal[i] += re;
            accImag[i] += im;
        }
    }

    void SquaredMagnitudes (const float* real, const float* imag, float* out, size_t count) noexcept
    {
        // Leaves out the square root, so (3, 4) gives 25.
        for (size_t i = 0; i < count; ++i)
            out[i] = real[i] * real[i] + imag[i] * imag[i];
    }
}
