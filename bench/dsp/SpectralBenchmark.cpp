/*
 * Measures the transform and the windowed analysis on fixed noise. Each benchmark builds its
 * object and input before the loop, then repeats the same call on them, so the passes do equal
 * work. The results go through DoNotOptimize, which keeps the compiler from dropping calls whose
 * output is not read.
 */
#include "dsp/fft/FFT.h"
#include "trackers/recognition/spectral/STFT.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
    std::vector<float> Noise (size_t count)
    {
        // The fixed seed restarts the sequence in every call, so repeated runs measure the same
        // samples.
        std::mt19937 random (1);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::vector<float> samples (count);
        for (auto& sample : samples)
            sample = uniform (random);
        return samples;
    }

    // The recognisers' read: the first 1024 magnitudes of an N-point transform.
    void FFTMagnitudes (benchmark::State& state)
    {
        const auto size = static_cast<uint32_t> (state.range (0));
        auto fft = CreateFFT (size);
        AlignedFloatBuffer input (size);
        const auto noise = Noise (size);
        std::copy (noise.begin(), noise.end(), input.data());
        std::vector<float> magnitudes (1024);
        for (auto _ : state)
        {
            fft->MagnitudesAndOffsets (input, magnitudes.data(), nullptr, 1024);
            benchmark::DoNotOptimize (magnitudes.data());
        }
    }

    void FFTForwardHalfComplex (benchmark::State& state)
    {
        const auto size = static_cast<uint32_t> (state.range (0));
        auto fft = CreateFFT (size);
        // Input and output are separate buffers, so this measures an out-of-place transform.
        AlignedFloatBuffer input (size), output (size);
        const auto noise = Noise (size);
        std::copy (noise.begin(), noise.end(), input.data());
        for (auto _ : state)
        {
            fft->ForwardHalfComplex (input, output);
            benchmark::DoNotOptimize (output.data());
        }
    }

    // Window length and type of the two guitar recognisers at 44.1 kHz: 2048 (polyphonic) and 1152 (monophonic),
    // Welch window, 8192-point transform, 1024 bins.
    void STFTAnalyse (benchmark::State& state)
    {
        const auto length = static_cast<uint32_t> (state.range (0));
        STFT stft (length, 8192, 8);
        const auto noise = Noise (length);
        // One full window is pushed once. The loop then analyses it again and again, so the cost
        // of pushing samples is not measured.
        stft.PushSamples (noise.data(), length, 1.0f);
        std::vector<float> magnitudes (1024);
        for (auto _ : state)
        {
            stft.Analyse (magnitudes.data(), 1024);
            benchmark::DoNotOptimize (magnitudes.data());
        }
    }
}

BENCHMARK (FFTMagnitudes)->Arg (4096)->Arg (8192);
BENCHMARK (FFTForwardHalfComplex)->Arg (4096)->Arg (8192);
// The argument is the window length here, not the transform size as in the two lines above.
BENCHMARK (STFTAnalyse)->Arg (1152)->Arg (2048);
