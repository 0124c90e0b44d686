/*
 * Holds the objects that CreateFFT returns to a direct double-precision DFT, or to signals whose
 * spectrum can be worked out by hand. Several cases fill a buffer from a fixed seed, compute the
 * expected bins with NaiveDFT, run a transform and compare within Tolerance. The scales differ
 * between methods and the expectations encode them: magnitudes and the packed form are twice the
 * DFT, the half-complex form is 8192/N times it, and InputSpectrum is the DFT itself. Other cases
 * check untouched inputs, heap use and use from several threads.
 */
#include "dsp/fft/FFT.h"

#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
    constexpr double kPi = std::numbers::pi;

    // Bins 0 to N/2 of the unnormalised DFT, in double precision.
    std::vector<std::complex<double>> NaiveDFT (const float* x, uint32_t n)
    {
        // The input is real, so the bins above n/2 are conjugates of these and are not computed;
        // 32 samples give 17 entries.
        std::vector<std::complex<double>> spectrum (n / 2 + 1);
        for (uint32_t k = 0; k <= n / 2; ++k)
        {
            std::complex<double> sum;
            for (uint32_t i = 0; i < n; ++i)
            {
                // The product is taken in 64 bits so it cannot wrap, and reduced modulo n so the
                // angle stays within one turn and keeps its precision. For n = 8, k = 3, i = 6 the
                // product 18 becomes 2, an angle of -pi/2.
                const double angle = -2.0 * kPi * static_cast<double> ((static_cast<uint64_t> (k) * i) % n) / n;
                sum += static_cast<double> (x[i]) * std::complex<double> (std::cos (angle), std::sin (angle));
            }
            spectrum[k] = sum;
        }
        return spectrum;
    }

    // The seed fixes the sequence, so a failing case can be run again with the same samples.
    void FillRandom (AlignedFloatBuffer& buffer, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        for (uint32_t i = 0; i < buffer.count(); ++i)
            buffer[i] = uniform (random);
    }

    // Snapshots taken before and after a call are compared to show that a transform left its
    // source alone.
    std::vector<float> Copy (const AlignedFloatBuffer& buffer)
    {
        return std::vector<float> (buffer.data(), buffer.data() + buffer.count());
    }

    // Float transforms of N samples of unit size err by a few ulps of sqrt(N) times the largest value.
    double Tolerance (uint32_t n)
    {
        // Gives about 0.001 for 512 points and 0.008 for 4096. Callers multiply it by the scale of
        // the method under test, since the error grows with that scale.
        return 2e-6 * n;
    }
}

TEST (FFT, CreateFFTAcceptsOnlyPowersOfTwoInRange)
{
    // 2 and 16 are powers of two but too short, and 2^21 is too long; the accepted range tested
    // below runs from 32 to 2^20.
    for (uint32_t size : { 0u, 1u, 2u, 16u, 31u, 48u, 96u, 1000u, 4095u, 1u << 21 })
        EXPECT_THROW (CreateFFT (size), std::invalid_argument) << size;

    for (uint32_t size : { 32u, 512u, 4096u, 8192u, 32768u, 1u << 20 })
    {
        const auto fft = CreateFFT (size);
        ASSERT_NE (fft, nullptr);
        EXPECT_EQ (fft->size(), size);
        EXPECT_EQ (fft->binCount(), size / 2 + 1);
    }
}

TEST (FFT, MagnitudesMatchADoublePrecisionDFT)
{
    for (uint32_t n : { 32u, 512u, 4096u })
    {
        auto fft = CreateFFT (n);
        AlignedFloatBuffer input (n);
        FillRandom (input, n);
        const auto before = Copy (input);
        const auto expected = NaiveDFT (input.data(), n);

        std::vector<float> fromBuffer (n / 2), fromArray (n / 2);
        fft->MagnitudesAndOffsets (input, fromBuffer.data(), nullptr, static_cast<int32_t> (n / 2));
        fft->Magnitudes (input.data(), fromArray.data(), static_cast<int32_t> (n / 2));

        // Bin 0 stands for two bins at once: the root of the summed squares of DC and Nyquist,
        // doubled like the rest. That is why n/2 floats are enough for n/2 + 1 bins.
        EXPECT_NEAR (fromBuffer[0], 2.0 * std::hypot (expected[0].real(), expected[n / 2].real()), Tolerance (n));
        for (uint32_t k = 1; k < n / 2; ++k)
            ASSERT_NEAR (fromBuffer[k], 2.0 * std::abs (expected[k]), Tolerance (n)) << "N " << n << " bin " << k;
        // Compared without tolerance: the overload for a plain array must give the same floats as
        // the one for an aligned buffer.
        EXPECT_EQ (fromArray, fromBuffer);
        EXPECT_EQ (Copy (input), before);
    }
}

TEST (FFT, InputBufferStartsAtZeroAndAForwardTransformLeavesIt)
{
    constexpr uint32_t n = 512;
    auto fft = CreateFFT (n);
    float* input = fft->Input();
    ASSERT_TRUE (std::all_of (input, input + n, [] (float x) { return x == 0.0f; }));

    // A quarter of the samples set, the rest the zero padding the buffer already holds.
    AlignedFloatBuffer samples (n);
    FillRandom (samples, 3);
    std::fill (samples.data() + n / 4, samples.data() + n, 0.0f);
    // Only the first 128 samples are written, so the result is right only if the other 384 are
    // still zero from construction.
    std::copy (samples.data(), samples.data() + n / 4, input);
    std::vector<float> inPlace (n / 2), copied (n / 2);
    fft->InputMagnitudes (inPlace.data(), static_cast<int32_t> (n / 2));
    // Covers the zero tail as well as the copied samples, so a caller may rely on the padding
    // surviving from one transform to the next.
    EXPECT_TRUE (std::equal (input, input + n, samples.data()));
    fft->Magnitudes (samples.data(), copied.data(), static_cast<int32_t> (n / 2));
    EXPECT_EQ (inPlace, copied);
}

TEST (FFT, CosineOnABinGivesAmplitudeTimesSize)
{
    struct Case
    {
        uint32_t n;
        uint32_t bin;
        float amplitude;
        double phase;
    };
    // The bins include both ends of the plain range: 1 is the first after the folded bin, and 4095
    // of 8192 points is the last below Nyquist. The phases vary because a magnitude must not
    // depend on them.
    for (const Case& c : { Case { 512, 1, 1.0f, 0.0 }, Case { 4096, 37, 0.25f, 1.0 }, Case { 8192, 4095, 2.0f, -2.5 } })
    {
        auto fft = CreateFFT (c.n);
        AlignedFloatBuffer input (c.n);
        for (uint32_t i = 0; i < c.n; ++i)
            input[i] = c.amplitude * static_cast<float> (std::cos (2.0 * kPi * c.bin * i / c.n + c.phase));

        std::vector<float> magnitudes (c.n / 2);
        fft->MagnitudesAndOffsets (input, magnitudes.data(), nullptr, static_cast<int32_t> (c.n / 2));
        // A cosine of amplitude A puts A * N / 2 into its bin, and the doubled scale makes that A
        // * N: 0.25 at 4096 points gives 1024.
        const double peak = c.amplitude * c.n;
        for (uint32_t k = 0; k < c.n / 2; ++k)
            ASSERT_NEAR (magnitudes[k], k == c.bin ? peak : 0.0, 1e-5 * peak) << "N " << c.n << " bin " << k;
    }
}

TEST (FFT, DcAndNyquistAreFoldedIntoBinZero)
{
    constexpr uint32_t n = 4096;
    auto fft = CreateFFT (n);
    AlignedFloatBuffer ones (n), alternating (n);
    for (uint32_t i = 0; i < n; ++i)
    {
        ones[i] = 1.0f;
        alternating[i] = i % 2 == 0 ? 1.0f : -1.0f;
    }

    // The constant signal has only DC and the alternating one only Nyquist, each summing to 4096.
    // Either way bin 0 is 2 * hypot (4096, 0) = 8192, so it cannot tell the two apart.
    for (const AlignedFloatBuffer* input : { &ones, &alternating })
    {
        std::vector<float> magnitudes (n / 2);
        fft->MagnitudesAndOffsets (*input, magnitudes.data(), nullptr, static_cast<int32_t> (n / 2));
        EXPECT_FLOAT_EQ (magnitudes[0], 2.0f * n);
        for (uint32_t k = 1; k < n / 2; ++k)
            ASSERT_NEAR (magnitudes[k], 0.0f, 1e-3f) << k;
    }
}

TEST (FFT, CountLimitsTheBinsWritten)
{
    constexpr uint32_t n = 64;
    // A magnitude is never negative, so a slot still holding this value was not written.
    constexpr float untouched = -7.0f;
    auto fft = CreateFFT (n);
    AlignedFloatBuffer input (n);
    FillRandom (input, 3);

    struct Case
    {
        int32_t count;
        uint32_t written;
    };
    // Negative and zero counts write nothing, and a count past n/2 is cut to 32.
    for (const Case& c : { Case { -1, 0 }, Case { 0, 0 }, Case { 5, 5 }, Case { 32, 32 }, Case { 1000, 32 } })
    {
        // The arrays have n slots, twice the largest number of bins, so writes beyond bin 31 would
        // show up here as changed values.
        std::vector<float> magnitudes (n, untouched), offsets (n, untouched), plain (n, untouched);
        fft->MagnitudesAndOffsets (input, magnitudes.data(), offsets.data(), c.count);
        fft->Magnitudes (input.data(), plain.data(), c.count);
        for (uint32_t k = 0; k < n; ++k)
        {
            const bool written = k < c.written;
            EXPECT_EQ (magnitudes[k] != untouched, written) << "count " << c.count << " bin " << k;
            EXPECT_EQ (offsets[k] != untouched, written) << "count " << c.count << " bin " << k;
            EXPECT_EQ (plain[k] != untouched, written) << "count " << c.count << " bin " << k;
        }
    }

    // Offsets alone, without a magnitude array.
    std::vector<float> offsets (n, untouched);
    fft->MagnitudesAndOffsets (input, nullptr, offsets.data(), 8);
    EXPECT_NE (offsets[7], untouched);
    EXPECT_EQ (offsets[8], untouched);
}

TEST (FFT, OffsetsLocateACosineBetweenBins)
{
    constexpr uint32_t n = 4096;
    auto fft = CreateFFT (n);
    AlignedFloatBuffer input (n);
    // Frequencies are in bins, that is, cycles per n samples. 5.3 lies close to DC, where the
    // cosine's negative-frequency image disturbs the peak more than it does higher up.
    for (double frequency : { 100.0, 100.25, 100.45, 99.6, 1000.1, 1999.7, 5.3 })
    {
        for (uint32_t i = 0; i < n; ++i)
            input[i] = static_cast<float> (std::cos (2.0 * kPi * frequency * i / n + 0.7));

        std::vector<float> magnitudes (n / 2), offsets (n / 2);
        fft->MagnitudesAndOffsets (input, magnitudes.data(), offsets.data(), static_cast<int32_t> (n / 2));
        // The search skips bin 0, which mixes DC and Nyquist, but the distance is counted from
        // begin() so that peak is still the bin number.
        const auto peak = static_cast<uint32_t> (
            std::max_element (magnitudes.begin() + 1, magnitudes.end()) - magnitudes.begin());
        EXPECT_EQ (peak, static_cast<uint32_t> (std::lround (frequency))) << frequency;
        // The offset is a signed fraction of a bin from the peak: 100.45 peaks at bin 100 with
        // +0.45, and 99.6 peaks at bin 100 with -0.4.
        EXPECT_NEAR (peak + offsets[peak], frequency, 0.01) << frequency;
    }
}

TEST (FFT, OffsetOfBinZeroIsZero)
{
    constexpr uint32_t n = 256;
    auto fft = CreateFFT (n);
    AlignedFloatBuffer input (n);
    FillRandom (input, 11);
    // Filled with 9 so that the zero expected below must have been written by the call.
    float offsets[4] = { 9.0f, 9.0f, 9.0f, 9.0f };
    fft->MagnitudesAndOffsets (input, nullptr, offsets, 4);
    EXPECT_EQ (offsets[0], 0.0f);
}

TEST (FFT, ForwardHalfComplexIsTheDFTScaledToLength8192)
{
    for (uint32_t n : { 512u, 8192u })
    {
        auto fft = CreateFFT (n);
        AlignedFloatBuffer input (n), output (n);
        FillRandom (input, 5 + n);
        const auto before = Copy (input);
        const auto expected = NaiveDFT (input.data(), n);
        fft->ForwardHalfComplex (input, output);

        // 16 for 512 points and 1 for 8192, so spectra of different lengths come out on one common
        // scale.
        const double scale = 8192.0 / n;
        const double tolerance = scale * Tolerance (n);
        for (uint32_t j = 0; j <= n / 2; ++j)
            ASSERT_NEAR (output[j], scale * expected[j].real(), tolerance) << "N " << n << " index " << j;
        // The upper half holds imaginary parts in reverse order: at 512 points, index 511 belongs
        // to bin 1 and index 257 to bin 255. DC and Nyquist have no imaginary part for real input,
        // so n floats hold the whole spectrum.
        for (uint32_t j = n / 2 + 1; j < n; ++j)
            ASSERT_NEAR (output[j], scale * expected[n - j].imag(), tolerance) << "N " << n << " index " << j;
        EXPECT_EQ (Copy (input), before);
    }
}

TEST (FFT, ForwardThenInverseReturnsTheInputTimes8192OverN)
{
    for (uint32_t n : { 512u, 4096u, 8192u })
    {
        auto fft = CreateFFT (n);
        AlignedFloatBuffer input (n), spectrum (n), output (n);
        FillRandom (input, 17 + n);
        fft->ForwardHalfComplex (input, spectrum);
        const auto spectrumBefore = Copy (spectrum);
        fft->InverseHalfComplex (spectrum, output);
        EXPECT_EQ (Copy (spectrum), spectrumBefore);

        // The inverse divides by N, so what remains after the round trip is the forward scale
        // alone: 16 for 512 points, 2 for 4096, and the input itself for 8192.
        const float scale = 8192.0f / n;
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR (output[i], scale * input[i], scale * 1e-5f) << "N " << n << " sample " << i;

        // The same in place.
        fft->ForwardHalfComplex (input, spectrum);
        // Source and destination may be the same buffer; the spectrum is then lost.
        fft->InverseHalfComplex (spectrum, spectrum);
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR (spectrum[i], scale * input[i], scale * 1e-5f) << "N " << n << " sample " << i;
    }
}

TEST (FFT, InverseOfASingleHalfComplexBinIsASinusoid)
{
    constexpr uint32_t n = 64;
    constexpr uint32_t bin = 3;
    auto fft = CreateFFT (n);
    AlignedFloatBuffer spectrum (n), output (n);
    // X_3 = N/2 (1 - i) and its mirror X_61 form cos + sin over the N-point inverse.
    spectrum[bin] = n / 2.0f;
    // Index 61 is the slot for the imaginary part of bin 3. With a forward kernel of exp (-i
    // angle), a negative imaginary part gives a positive sine. The remaining slots are zero from
    // the buffer's construction.
    spectrum[n - bin] = -(n / 2.0f);
    fft->InverseHalfComplex (spectrum, output);
    for (uint32_t i = 0; i < n; ++i)
    {
        const double angle = 2.0 * kPi * bin * i / n;
        ASSERT_NEAR (output[i], std::cos (angle) + std::sin (angle), 1e-5) << i;
    }
}

TEST (FFT, ForwardPackedHasTheMacLayoutAndDoubledScale)
{
    constexpr uint32_t n = 1024;
    auto fft = CreateFFT (n);
    AlignedFloatBuffer input (n);
    FillRandom (input, 23);
    const auto before = Copy (input);
    const auto expected = NaiveDFT (input.data(), n);

    std::vector<float> real (n / 2), imag (n / 2);
    fft->ForwardPacked (input.data(), real.data(), imag.data());
    EXPECT_NEAR (real[0], 2.0 * expected[0].real(), 2.0 * Tolerance (n));
    // DC and Nyquist are both real, so they share slot 0: DC in the real array and Nyquist in the
    // imaginary one. This lets two arrays of n/2 floats hold n/2 + 1 bins.
    EXPECT_NEAR (imag[0], 2.0 * expected[n / 2].real(), 2.0 * Tolerance (n));
    for (uint32_t k = 1; k < n / 2; ++k)
    {
        ASSERT_NEAR (real[k], 2.0 * expected[k].real(), 2.0 * Tolerance (n)) << k;
        ASSERT_NEAR (imag[k], 2.0 * expected[k].imag(), 2.0 * Tolerance (n)) << k;
    }
    EXPECT_EQ (Copy (input), before);
}

TEST (FFT, InputSpectrumIsTheUnscaledDFT)
{
    for (const uint32_t n : { 2048u, 8192u })
    {
        SCOPED_TRACE (n);
        auto fft = CreateFFT (n);
        AlignedFloatBuffer input (n);
        FillRandom (input, 31);
        std::copy (input.data(), input.data() + n, fft->Input());
        const auto expected = NaiveDFT (input.data(), n);
        // Declared outside the block so the result can be read after the allocation scope has
        // ended. The test does not free it and reads it while the FFT object is alive.
        const std::complex<float>* spectrum = nullptr;
        {
            AudioThreadAllocations::Reset();
            AudioThreadAllocations::ScopedAudioThread audioThread;
            spectrum = fft->InputSpectrum();
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0);
        // Unlike the packed form, Nyquist has its own entry here, so n/2 + 1 values are read.
        for (uint32_t k = 0; k <= n / 2; ++k)
        {
            ASSERT_NEAR (spectrum[k].real(), expected[k].real(), Tolerance (n)) << k;
            ASSERT_NEAR (spectrum[k].imag(), expected[k].imag(), Tolerance (n)) << k;
        }
        EXPECT_TRUE (std::equal (input.data(), input.data() + n, fft->Input()));
    }
}

TEST (FFT, TransformsDoNotAllocateOnTheAudioThread)
{
    constexpr uint32_t n = 8192;
    auto fft = CreateFFT (n);
    // The object, buffers and vectors are all built before the counter is reset, leaving just the
    // five transforms inside the counted scope. The object is fresh, so work put off until a first
    // call would fall inside it too.
    AlignedFloatBuffer input (n), spectrum (n), output (n);
    FillRandom (input, 29);
    std::vector<float> magnitudes (n / 2), offsets (n / 2), real (n / 2), imag (n / 2);

    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        fft->MagnitudesAndOffsets (input, magnitudes.data(), offsets.data(), 1024);
        fft->Magnitudes (input.data(), magnitudes.data(), 1024);
        fft->ForwardHalfComplex (input, spectrum);
        fft->InverseHalfComplex (spectrum, output);
        fft->ForwardPacked (input.data(), real.data(), imag.data());
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

TEST (FFT, ObjectsMayBeMadeAndUsedOnManyThreadsAtOnce)
{
    // The threads only count failures here, and the expectation runs once on the main thread.
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 6; ++t)
    {
        // t is captured by value because the loop goes on changing it while the threads run; wrong
        // is shared and outlives them through the joins below.
        threads.emplace_back ([t, &wrong]
                              {
                                  for (int round = 0; round < 40; ++round)
                                  {
                                      // The lengths cycle from 32 to 4096. In the same round the
                                      // six threads use six different lengths, and over 40 rounds
                                      // each thread makes every length five times.
                                      const uint32_t n = 32u << ((t + round) % 8);
                                      auto fft = CreateFFT (n);
                                      AlignedFloatBuffer ones (n);
                                      std::fill (ones.data(), ones.data() + n, 1.0f);
                                      float magnitude = 0.0f;
                                      // A count of 1 writes bin 0 only, so a single float is a
                                      // large enough destination.
                                      fft->MagnitudesAndOffsets (ones, &magnitude, nullptr, 1);
                                      // An exact comparison works because the sum of n ones and
                                      // its double are whole numbers that a float holds exactly.
                                      if (magnitude != 2.0f * n)
                                          ++wrong;
                                  }
                              });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (wrong.load(), 0);
}
