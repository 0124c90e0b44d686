/*
 * Wraps an FFTW split-array plan that transforms into a second pair of arrays and copies the
 * result back, so callers see an in-place transform. The constructor and Release take the shared
 * planner mutex, while Forward runs without it.
 */
#include "dsp/fft/ComplexFFT.h"

#include "dsp/fft/FftwPlanner.h"

#include <fftw3.h>

#include <algorithm>
#include <new>
#include <stdexcept>

ComplexFFT::ComplexFFT (uint32_t size) : length (size)
{
    if (size < 2 || size > (1u << 20) || (size & (size - 1)) != 0)
        throw std::invalid_argument ("ComplexFFT size must be a power of two");
    real = static_cast<float*> (fftwf_malloc (sizeof (float) * size));
    imag = static_cast<float*> (fftwf_malloc (sizeof (float) * size));
    outReal = static_cast<float*> (fftwf_malloc (sizeof (float) * size));
    outImag = static_cast<float*> (fftwf_malloc (sizeof (float) * size));
    if (real == nullptr || imag == nullptr || outReal == nullptr || outImag == nullptr)
    {
        // A throwing constructor never reaches the destructor, so what was already allocated must
        // be freed here.
        Release();
        throw std::bad_alloc();
    }
    for (uint32_t i = 0; i < size; ++i)
        real[i] = imag[i] = 0.0f;

    fftwf_iodim dimension { static_cast<int> (size), 1, 1 };
    {
        // The inner scope drops the lock before the failure path below; Release can take the same
        // non-recursive mutex.
        const std::lock_guard<std::mutex> lock (FftwPlannerMutex());
        // FFTW's split interface computes the forward transform for (real, imag); swapping them gives the inverse.
        // Out of place: FFTW's in-place split plans may take a scratch buffer from the heap on every execution.
        plan = fftwf_plan_guru_split_dft (1, &dimension, 0, nullptr, real, imag, outReal, outImag, FFTW_ESTIMATE);
    }
    if (plan == nullptr)
    {
        Release();
        throw std::bad_alloc();
    }
}

ComplexFFT::~ComplexFFT() { Release(); }

void ComplexFFT::Forward() noexcept
{
    fftwf_execute_split_dft (static_cast<fftwf_plan> (plan), real, imag, outReal, outImag);
    std::copy (outReal, outReal + length, real);
    std::copy (outImag, outImag + length, imag);
}

// Serves the destructor and half-built objects alike: the plan is destroyed only if it exists, and
// FFTW accepts null in its free function.
void ComplexFFT::Release() noexcept
{
    if (plan != nullptr)
    {
        const std::lock_guard<std::mutex> lock (FftwPlannerMutex());
        fftwf_destroy_plan (static_cast<fftwf_plan> (plan));
        plan = nullptr;
    }
    fftwf_free (real);
    fftwf_free (imag);
    fftwf_free (outReal);
    fftwf_free (outImag);
    real = imag = outReal = outImag = nullptr;
}
