/*
 * Computes real-input FFTs through FFTW and delivers the spectrum as magnitudes, frequency
 * offsets, complex bins, or half-complex and packed arrays. Each object keeps one time array and
 * one spectrum array to which both plans are bound, so a transform loads one, executes, and reads
 * the other. These arrays are shared by all its methods: a later call overwrites what an earlier
 * one left, and one object cannot serve two threads at once.
 */
#include "dsp/fft/FFT.h"
#include "dsp/fft/FftwPlanner.h"

#include "dsp/fft/VectorRoutines.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>
#include <stdexcept>
#include <string>

// FFTW's planner is not thread-safe, so every plan creation and destruction here and in ComplexFFT
// holds this one mutex. As a function-local static it is built on first use, whatever the order of
// static initialisation.
std::mutex& FftwPlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

namespace
{
    std::mutex& PlannerMutex() { return FftwPlannerMutex(); }

    struct Complex
    {
        float re;
        float im;
    };

    bool IsValidSize (uint32_t size)
    {
        // A power of two shares no bits with its predecessor: 1024 & 1023 is 0, while 1000 & 999
        // is 992.
        return size >= FFT::kMinimumSize && size <= FFT::kMaximumSize && (size & (size - 1)) == 0;
    }
}

struct FFT::Plans
{
    explicit Plans (uint32_t size)
    {
        time = static_cast<float*> (fftwf_malloc (sizeof (float) * size));
        spectrum = static_cast<fftwf_complex*> (fftwf_malloc (sizeof (fftwf_complex) * (size / 2 + 1)));
        if (time == nullptr || spectrum == nullptr)
        {
            Release();
            throw std::bad_alloc();
        }
        std::fill (time, time + size, 0.0f);

        {
            // Held only while planning, because Release on the failure path locks the same mutex
            // again.
            const std::lock_guard<std::mutex> lock (PlannerMutex());
            // Preserving the input keeps the time array intact after a forward transform. The
            // inverse has no such flag and may destroy the spectrum it reads.
            forward = fftwf_plan_dft_r2c_1d (static_cast<int> (size), time, spectrum,
                                             FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
            inverse = fftwf_plan_dft_c2r_1d (static_cast<int> (size), spectrum, time, FFTW_ESTIMATE);
        }
        if (forward == nullptr || inverse == nullptr)
        {
            Release();
            throw std::bad_alloc();
        }
    }

    ~Plans() { Release(); }

    void Release() noexcept
    {
        {
            const std::lock_guard<std::mutex> lock (PlannerMutex());
            if (forward != nullptr)
                fftwf_destroy_plan (forward);
            if (inverse != nullptr)
                fftwf_destroy_plan (inverse);
        }
        forward = inverse = nullptr;
        fftwf_free (time);
        fftwf_free (spectrum);
        time = nullptr;
        spectrum = nullptr;
    }

    // Bin k of the packed spectrum: bin 0 carries the Nyquist value as its imaginary part.
    Complex Packed (uint32_t k, uint32_t half) const noexcept
    {
        if (k == 0)
            return { spectrum[0][0], spectrum[half][0] };
        return { spectrum[k][0], spectrum[k][1] };
    }

    void WriteMagnitudes (float* magnitudes, uint32_t bins, uint32_t half) const noexcept
    {
        if (bins == 0)
            return;
        const Complex x = Packed (0, half);
        // The first magnitude combines DC and Nyquist: values of 3 and 4 give 2 * 5 = 10. The
        // other bins follow from spectrum[1] on.
        magnitudes[0] = 2.0f * std::sqrt (x.re * x.re + x.im * x.im);
        VectorRoutines::InterleavedMagnitudes (&spectrum[1][0], 2.0f, magnitudes + 1, bins - 1);
    }

    void WriteOffsets (float* offsets, uint32_t bins, uint32_t half, float gain) const noexcept
    {
        // For real input the neighbour below bin 0 is the conjugate of bin 1, which makes its estimate exactly 0.
        if (bins > 0)
            offsets[0] = 0.0f;
        for (uint32_t k = 1; k < bins; ++k)
        {
            const Complex below = Packed (k - 1, half);
            const Complex centre = Packed (k, half);
            // The last bin's upper neighbour is the true Nyquist bin, whose imaginary part is zero
            // for real input.
            const Complex above = k + 1 < half ? Packed (k + 1, half) : Complex { spectrum[half][0], 0.0f };
            const Complex numerator { below.re - above.re, below.im - above.im };
            // The small constant keeps silence from dividing zero by zero; its offsets come out as
            // 0.
            const Complex denominator { 2.0f * centre.re - below.re - above.re + 1e-9f,
                                        2.0f * centre.im - below.im - above.im };
            // Real part of the complex quotient, in bins, positive when the tone lies above bin k.
            // Neighbours 0.8 and -1.3333 around a centre of 4 give 2.1333 / 8.5333 = 0.25, before
            // the gain.
            const float quotientRe = (numerator.re * denominator.re + numerator.im * denominator.im)
                                     / (denominator.re * denominator.re + denominator.im * denominator.im);
            offsets[k] = gain * quotientRe;
        }
    }

    float* time = nullptr;
    fftwf_complex* spectrum = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

FFT::FFT (uint32_t size)
    : length (size),
      plans (std::make_unique<Plans> (size))
{
    // Jacobsen's three-bin estimator with Candan's tan(pi/N)/(pi/N) bias correction, times 361/360.
    const double theta = std::numbers::pi / size;
    offsetGain = static_cast<float> (std::tan (theta) / theta) * 1.0027778f;
}

FFT::~FFT() = default;

std::unique_ptr<FFT> CreateFFT (uint32_t size)
{
    if (! IsValidSize (size))
        throw std::invalid_argument ("FFT size " + std::to_string (size) + " is not a power of two from "
                                     + std::to_string (FFT::kMinimumSize) + " to "
                                     + std::to_string (FFT::kMaximumSize));
    return std::unique_ptr<FFT> (new FFT (size));
}

// Reads exactly length floats. The copy is needed because the plan is bound to its own time array,
// and it frees the caller's array from any alignment demand.
void FFT::Forward (const float* input) noexcept
{
    std::memcpy (plans->time, input, sizeof (float) * length);
    fftwf_execute (plans->forward);
}

void FFT::MagnitudesAndOffsets (const AlignedFloatBuffer& input, float* magnitudes, float* offsets, int32_t count)
{
    if (count <= 0 || (magnitudes == nullptr && offsets == nullptr))
        return;

    // Nyquist gets no entry of its own, so at most length / 2 values are written: length 1024 with
    // count 600 fills 512 and leaves the rest untouched.
    const uint32_t bins = std::min (static_cast<uint32_t> (count), length / 2);
    Forward (input.data());
    if (magnitudes != nullptr)
        plans->WriteMagnitudes (magnitudes, bins, length / 2);
    if (offsets != nullptr)
        plans->WriteOffsets (offsets, bins, length / 2, offsetGain);
}

void FFT::Magnitudes (const float* input, float* magnitudes, int32_t count)
{
    if (count <= 0 || magnitudes == nullptr)
        return;

    std::memcpy (plans->time, input, sizeof (float) * length);
    InputMagnitudes (magnitudes, count);
}

// Lets a caller fill the time array directly and save a copy before InputMagnitudes or
// InputSpectrum. Transforms that take their own input, and the inverse, overwrite it.
float* FFT::Input() noexcept
{
    return plans->time;
}

void FFT::InputMagnitudes (float* magnitudes, int32_t count) noexcept
{
    if (count <= 0 || magnitudes == nullptr)
        return;

    fftwf_execute (plans->forward);
    plans->WriteMagnitudes (magnitudes, std::min (static_cast<uint32_t> (count), length / 2), length / 2);
}

// The result points into this object's spectrum, length / 2 + 1 unscaled bins, and holds only
// until the next transform.
const std::complex<float>* FFT::InputSpectrum() noexcept
{
    static_assert (sizeof (std::complex<float>) == sizeof (fftwf_complex));
    fftwf_execute (plans->forward);
    return reinterpret_cast<const std::complex<float>*> (plans->spectrum);
}

void FFT::ForwardHalfComplex (const AlignedFloatBuffer& input, AlignedFloatBuffer& output)
{
    const uint32_t half = length / 2;
    // The scale is 1 at length 8192 and 8 at length 1024.
    const float scale = static_cast<float> (8192.0 / length);
    Forward (input.data());

    const fftwf_complex* spectrum = plans->spectrum;
    float* out = output.data();
    out[0] = scale * spectrum[0][0];
    out[half] = scale * spectrum[half][0];
    for (uint32_t k = 1; k < half; ++k)
    {
        out[k] = scale * spectrum[k][0];
        // Imaginary parts run backwards from the end: length 8 is laid out as re0 re1 re2 re3 re4
        // im3 im2 im1.
        out[length - k] = scale * spectrum[k][1];
    }
}

void FFT::InverseHalfComplex (const AlignedFloatBuffer& input, AlignedFloatBuffer& output)
{
    const uint32_t half = length / 2;
    const float* in = input.data();
    fftwf_complex* spectrum = plans->spectrum;
    spectrum[0][0] = in[0];
    spectrum[0][1] = 0.0f;
    spectrum[half][0] = in[half];
    spectrum[half][1] = 0.0f;
    for (uint32_t k = 1; k < half; ++k)
    {
        spectrum[k][0] = in[k];
        spectrum[k][1] = in[length - k];
    }
    fftwf_execute (plans->inverse);

    // FFTW's inverse is unscaled, so this divides by the length. ForwardHalfComplex followed by
    // this method still returns the signal times 8192 / length.
    const float scale = static_cast<float> (1.0 / length);
    const float* time = plans->time;
    float* out = output.data();
    for (uint32_t i = 0; i < length; ++i)
        out[i] = time[i] * scale;
}

void FFT::ForwardPacked (const float* input, float* real, float* imag)
{
    const uint32_t half = length / 2;
    Forward (input);

    const fftwf_complex* spectrum = plans->spectrum;
    // DC and Nyquist are both purely real, so they share slot 0 and each output array needs only
    // length / 2 floats.
    real[0] = 2.0f * spectrum[0][0];
    imag[0] = 2.0f * spectrum[half][0];
    for (uint32_t k = 1; k < half; ++k)
    {
        real[k] = 2.0f * spectrum[k][0];
        imag[k] = 2.0f * spectrum[k][1];
    }
}
