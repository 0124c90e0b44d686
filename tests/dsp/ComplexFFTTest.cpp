/*
 * Checks ComplexFFT against a DFT summed directly in double precision, then its refusal of bad
 * lengths and its heap use. Forward works in place: the same Real and Imag arrays take the input
 * and hold the result, so the input has to be saved before the call.
 */
#include "dsp/fft/ComplexFFT.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

TEST (ComplexFFTTest, MatchesAnUnscaledDoublePrecisionDft)
{
    for (const uint32_t size : { 8u, 256u, 512u })
    {
        ComplexFFT fft (size);
        std::mt19937 random (size);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);
        std::vector<std::complex<double>> input (size);
        for (uint32_t n = 0; n < size; ++n)
        {
            fft.Real()[n] = value (random);
            fft.Imag()[n] = value (random);
            // Reading the stored floats back gives the reference sum exactly the values the
            // transform sees, with no rounding difference between them.
            input[n] = { fft.Real()[n], fft.Imag()[n] };
        }
        fft.Forward();
        double worst = 0.0;
        for (uint32_t k = 0; k < size; ++k)
        {
            std::complex<double> sum;
            for (uint32_t n = 0; n < size; ++n)
                sum += input[n] * std::polar (1.0, -2.0 * M_PI * k * n / size);
            worst = std::max (worst, std::abs (sum - std::complex<double> (fft.Real()[k], fft.Imag()[k])));
        }
        EXPECT_LT (worst, 1e-4 * std::sqrt (static_cast<double> (size))) << size << " points";
    }
}

TEST (ComplexFFTTest, RefusesLengthsThatAreNotPowersOfTwo)
{
    // 1 is refused although it is a power of two.
    for (const uint32_t size : { 0u, 1u, 3u, 500u, (1u << 20) + 1 })
        EXPECT_THROW (ComplexFFT { size }, std::invalid_argument) << size;
}

TEST (ComplexFFTTest, ForwardTakesNothingFromTheHeap)
{
    for (const uint32_t size : { 64u, 512u, 4096u })
    {
        ComplexFFT fft (size);
        fft.Real()[1] = 1.0f;
        AudioThreadAllocations::Reset();
        {
            // The inner block ends this scope before the expectation below runs.
            AudioThreadAllocations::ScopedAudioThread audio;
            fft.Forward();
            fft.Forward();
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << size;
    }
}
