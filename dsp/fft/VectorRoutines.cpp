#include "dsp/fft/VectorRoutines.h"

#include <cmath>

namespace VectorRoutines
{
    void Multiply (const float* a, const float* b, float* out, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i)
            out[i] = a[i] * b[i];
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
        float sum = 0.0f;
        for (size_t i = 0; i < count; ++i)
            sum += a[i] * b[i];
        return sum;
    }

    float RootMeanSquare (const float* a, size_t count) noexcept
    {
        if (count == 0)
            return 0.0f;
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            const float square = a[i] * a[i];
            sum += square;
        }
        return static_cast<float> (std::sqrt (sum / static_cast<double> (count)));
    }

    void Magnitudes (const float* real, const float* imag, float* out, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i)
            out[i] = std::sqrt (real[i] * real[i] + imag[i] * imag[i]);
    }

    void SquaredMagnitudes (const float* real, const float* imag, float* out, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i)
            out[i] = real[i] * real[i] + imag[i] * imag[i];
    }
}
