#pragma once

#include <cstddef>

// Plain vector routines shared by the spectral analysers. Complex vectors are split: one array of real parts, one of
// imaginary parts. None allocates.
namespace VectorRoutines
{
    // out[i] = a[i] * b[i]
    void Multiply (const float* a, const float* b, float* out, size_t count) noexcept;

    // out[i] = a[i] * b[i] worked out in double precision and rounded to single.
    void MultiplyInDouble (const float* a, const double* b, float* out, size_t count) noexcept;

    // out[i] = a[i] + b[i]
    void Add (const float* a, const float* b, float* out, size_t count) noexcept;

    // out[i] = a[i] * scale
    void Scale (const float* a, float scale, float* out, size_t count) noexcept;

    // Sum of a[i] * b[i], accumulated in single precision.
    float DotProduct (const float* a, const float* b, size_t count) noexcept;

    // Root mean square: squares in single precision summed in double precision; 0 for an empty vector.
    float RootMeanSquare (const float* a, size_t count) noexcept;

    // out[i] = sqrt(real[i]^2 + imag[i]^2)
    void Magnitudes (const float* real, const float* imag, float* out, size_t count) noexcept;

    // out[i] = gain * sqrt(pairs[2i]^2 + pairs[2i + 1]^2): magnitudes of interleaved complex values, four at a time
    // where the processor has vectors, with the same rounding as one at a time.
    void InterleavedMagnitudes (const float* pairs, float gain, float* out, size_t count) noexcept;

    // acc[i] += a[i] * b[i] for split complex vectors (accReal, accImag) += (aReal, aImag) * (bReal, bImag).
    void ComplexMultiplyAccumulate (const float* aReal, const float* aImag, const float* bReal, const float* bImag,
                                    float* accReal, float* accImag, size_t count) noexcept;

    // out[i] = real[i]^2 + imag[i]^2
    void SquaredMagnitudes (const float* real, const float* imag, float* out, size_t count) noexcept;
}
