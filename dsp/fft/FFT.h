#pragma once

#include "dsp/fft/AlignedFloatBuffer.h"

#include <complex>
#include <cstdint>
#include <memory>

// Real-input FFT of a fixed power-of-two length N over FFTW single precision.
//
// With X_k the unnormalised DFT of the N input samples, the spectrum is read as N/2 packed bins: bin 0 is the pair
// (X_0, X_N/2), bin k (0 < k < N/2) is X_k. Magnitudes are twice the modulus of a packed bin, so a cosine of amplitude
// A exactly on bin k gives A·N and N ones give 2N in bin 0.
//
// Construction plans the transforms and allocates everything; no operation allocates or blocks afterwards. One object
// serves one thread at a time; separate objects may run on separate threads.
class FFT
{
public:
    static constexpr uint32_t kMinimumSize = 32;
    static constexpr uint32_t kMaximumSize = 1u << 20;

    ~FFT();

    FFT (const FFT&) = delete;
    FFT& operator= (const FFT&) = delete;

    uint32_t size() const noexcept { return length; }
    // N/2 + 1: the distinct bins of a real transform, DC and Nyquist included.
    uint32_t binCount() const noexcept { return length / 2 + 1; }

    // Forward transform of input's first N samples. Writes magnitudes (when not null) and, when offsets is not null,
    // each bin's peak offset in bins (positive toward higher bins) for bins 0 to count - 1. count is clamped to N/2;
    // count <= 0 writes nothing.
    void MagnitudesAndOffsets (const AlignedFloatBuffer& input, float* magnitudes, float* offsets, int32_t count);

    // The same from a plain array of N samples, magnitudes only.
    void Magnitudes (const float* input, float* magnitudes, int32_t count);

    // The transform's own buffer of N input samples, zero at construction. Callers that fill it in place spare the
    // copy the other forward calls make. Forward and Magnitudes copy their input over it; InputMagnitudes leaves it as
    // it is, so a zero tail written once stays while only that call is used.
    float* Input() noexcept;

    // Magnitudes of the samples in Input(), as Magnitudes writes them.
    void InputMagnitudes (float* magnitudes, int32_t count) noexcept;

    // The unscaled transform of the samples in Input(): X_k for k = 0 to N/2, held by the object until its next
    // transform.
    const std::complex<float>* InputSpectrum() noexcept;

    // output[j] = s·Re X_j for j <= N/2 and s·Im X_(N-j) for j > N/2, with s = 8192/N: the DFT scaled as if the
    // transform length were 8192. Both buffers hold at least N floats.
    void ForwardHalfComplex (const AlignedFloatBuffer& input, AlignedFloatBuffer& output);

    // Inverse of a half-complex array laid out as above, divided by N: ForwardHalfComplex followed by
    // InverseHalfComplex returns the input times 8192/N.
    void InverseHalfComplex (const AlignedFloatBuffer& input, AlignedFloatBuffer& output);

    // Forward transform into the split layout of the macOS real FFT, twice the DFT: real[0] = 2·X_0,
    // imag[0] = 2·X_N/2, and (real[k], imag[k]) = 2·X_k for 0 < k < N/2. Each output array holds N/2 floats.
    void ForwardPacked (const float* input, float* real, float* imag);

private:
    struct Plans;

    explicit FFT (uint32_t size);
    void Forward (const float* input) noexcept;

    friend std::unique_ptr<FFT> CreateFFT (uint32_t size);

    uint32_t length;
    float offsetGain;
    std::unique_ptr<Plans> plans;
};

// Makes an FFT of length size. Throws std::invalid_argument unless size is a power of two from FFT::kMinimumSize to
// FFT::kMaximumSize. Plans under a process-wide planner lock: call it off the audio thread.
std::unique_ptr<FFT> CreateFFT (uint32_t size);
