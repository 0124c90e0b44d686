/*
 * Wraps a pair of FFTW plans, real to split complex and back, that are tied to three arrays the
 * object owns. The constructor allocates and clears the arrays, then plans both directions on
 * them; Forward and Inverse merely execute those plans on the same arrays, so they need no planner
 * lock. Release undoes whatever has been made so far and serves both the destructor and a
 * constructor that fails halfway.
 */
#include "dsp/fft/RealFFT.h"

#include "dsp/fft/FftwPlanner.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

RealFFT::RealFFT (uint32_t size) : length (size)
{
    // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 48 & 47 is 32 and is
    // refused.
    if (size < 2 || size > (1u << 20) || (size & (size - 1)) != 0)
        throw std::invalid_argument ("RealFFT size must be a power of two");
    const uint32_t bins = size / 2 + 1;
    time = static_cast<float*> (fftwf_malloc (sizeof (float) * size));
    real = static_cast<float*> (fftwf_malloc (sizeof (float) * bins));
    imag = static_cast<float*> (fftwf_malloc (sizeof (float) * bins));
    if (time == nullptr || real == nullptr || imag == nullptr)
    {
        // The destructor does not run for an object whose constructor throws, so the arrays
        // already obtained must be freed here.
        Release();
        throw std::bad_alloc();
    }
    std::fill (time, time + size, 0.0f);
    std::fill (real, real + bins, 0.0f);
    std::fill (imag, imag + bins, 0.0f);

    // One dimension of size points, with stride 1 on both the input and the output side; the rank
    // 0 below asks for a single transform rather than a batch.
    fftwf_iodim dimension { static_cast<int> (size), 1, 1 };
    {
        const std::lock_guard<std::mutex> lock (FftwPlannerMutex());
        forwardPlan = fftwf_plan_guru_split_dft_r2c (1, &dimension, 0, nullptr, time, real, imag,
                                                     FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
        // The inverse may use the spectrum arrays as scratch space, so a caller that still needs
        // the bins must copy them before calling Inverse.
        inversePlan = fftwf_plan_guru_split_dft_c2r (1, &dimension, 0, nullptr, real, imag, time,
                                                     FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        Release();
        throw std::bad_alloc();
    }
}

RealFFT::~RealFFT() { Release(); }

void RealFFT::Forward() noexcept
{
    fftwf_execute_split_dft_r2c (static_cast<fftwf_plan> (forwardPlan), time, real, imag);
}

void RealFFT::Inverse() noexcept
{
    fftwf_execute_split_dft_c2r (static_cast<fftwf_plan> (inversePlan), real, imag, time);
}

void RealFFT::Release() noexcept
{
    {
        // Destroying a plan touches the planner's global state too, hence the lock; freeing the
        // arrays does not need it.
        const std::lock_guard<std::mutex> lock (FftwPlannerMutex());
        if (forwardPlan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
        if (inversePlan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    }
    forwardPlan = inversePlan = nullptr;
    fftwf_free (time);
    fftwf_free (real);
    fftwf_free (imag);
    time = real = imag = nullptr;
}
