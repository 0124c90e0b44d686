#pragma once

#include <cstdint>

// In-place forward complex FFT of a fixed power-of-two length over split real and imaginary arrays, unscaled:
// X_k = sum over n of x_n e^(-2 pi i k n / N). The object owns its two arrays; fill them, call Forward, read them.
//
// Construction plans the transform and allocates everything; Forward neither allocates nor blocks. One object
// serves one thread at a time.
class ComplexFFT
{
public:
    // Throws std::invalid_argument unless size is a power of two from 2 to 2^20, std::bad_alloc when the arrays or
    // the plan cannot be made. Plans under the process-wide planner lock: call it off the audio thread.
    explicit ComplexFFT (uint32_t size);
    ~ComplexFFT();

    ComplexFFT (const ComplexFFT&) = delete;
    ComplexFFT& operator= (const ComplexFFT&) = delete;

    uint32_t size() const noexcept { return length; }
    float* Real() noexcept { return real; }
    float* Imag() noexcept { return imag; }

    void Forward() noexcept;

private:
    void Release() noexcept;

    uint32_t length;
    float* real = nullptr;
    float* imag = nullptr;
    float* outReal = nullptr;
    float* outImag = nullptr;
    void* plan = nullptr;
};
