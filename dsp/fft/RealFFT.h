#pragma once

#include <cstdint>

// Real-input FFT of a fixed power-of-two length N over FFTW single precision, with the spectrum held split: N/2 + 1
// real parts and N/2 + 1 imaginary parts. Both directions are unscaled, so Inverse after Forward gives N times the
// input. The object owns its arrays: fill Time() and call Forward, or fill Real() and Imag() and call Inverse.
//
// Construction plans the transforms and allocates everything; neither direction allocates nor blocks. One object
// serves one thread at a time.
class RealFFT
{
public:
    // Throws std::invalid_argument unless size is a power of two from 2 to 2^20, std::bad_alloc when the arrays or
    // the plans cannot be made. Plans under the process-wide planner lock: call it off the audio thread.
    explicit RealFFT (uint32_t size);
    ~RealFFT();

    RealFFT (const RealFFT&) = delete;
    RealFFT& operator= (const RealFFT&) = delete;

    uint32_t size() const noexcept { return length; }
    uint32_t binCount() const noexcept { return length / 2 + 1; }

    float* Time() noexcept { return time; }
    float* Real() noexcept { return real; }
    float* Imag() noexcept { return imag; }

    // Time() to Real() and Imag(); Time() is kept.
    void Forward() noexcept;
    // Real() and Imag() to Time(); the spectrum arrays are overwritten.
    void Inverse() noexcept;

private:
    void Release() noexcept;

    uint32_t length;
    float* time = nullptr;
    float* real = nullptr;
    float* imag = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};
