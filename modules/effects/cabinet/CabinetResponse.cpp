/*
 * Turns a seed into a short burst of low-passed noise and searches for seeds whose spectrum
 * resembles a given one. Generate fills a buffer, ComputeCurve reduces it to a normalised spectrum
 * and Distance compares two of those; FindSimilarSeed runs the three in a loop and keeps the
 * nearest seed. State lives only in the buffers and the transform that the caller hands in, so
 * threads working at the same time need their own.
 */
#include "modules/effects/cabinet/CabinetResponse.h"

#include "dsp/fft/FFT.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace
{
    constexpr double kDecay = 0.928140314004566;
    // Up to the knee the envelope falls with each sample, to about 0.0014 at sample 88. From there
    // the exponent grows by one per 100 samples: sample 188 has k = 89 and the last, 484, has k =
    // 91.
    constexpr int kKnee = 88;
    constexpr uint64_t kMultiplier = 25214903917ull;
    constexpr uint64_t kIncrement = 11ull;
    constexpr double kResonance = 1.6666666666666667;
    constexpr float kPeakFloor = 1e-5f;

    // tanh(v) / v as a rational function.
    double LadderGain (double v)
    {
        // At v = 0 this gives 945 / 945 = 1, where dividing tanh (v) by v would be 0 / 0.
        const double v2 = v * v;
        return ((v2 + 105.0) * v2 + 945.0) / ((15.0 * v2 + 420.0) * v2 + 945.0);
    }

    // Four transistor-ladder stages solved with zero-delay feedback, each stage's gain taken at the state before
    // the step; the feedback sees the mean of this input and the last.
    void LadderLowpass (float* samples, int count)
    {
        // tan (pi * 5000 / 44100), so the cutoff holds for kRate only.
        const double f = std::tan (0.35618964326414887);
        const double r = kResonance;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, z = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const double in = samples[i];
            const double h = 0.5 * (in + z);
            const double t0 = LadderGain (h - r * s3);
            const double t1 = LadderGain (s0), t2 = LadderGain (s1), t3 = LadderGain (s2), t4 = LadderGain (s3);
            const double g0 = 1.0 / (1.0 + f * t1), g1 = 1.0 / (1.0 + f * t2);
            const double g2 = 1.0 / (1.0 + f * t3), g3 = 1.0 / (1.0 + f * t4);
            const double f3 = f * t3 * g3, f2 = f * t2 * g2 * f3, f1 = f * t1 * g1 * f2, f0 = f * t0 * g0 * f1;
            // The feedback makes the output depend on itself within one sample. With the gains
            // fixed the equation is linear, so dividing by 1 + r * f0 solves it without iterating.
            const double y3 = (g3 * s3 + f3 * g2 * s2 + f2 * g1 * s1 + f1 * g0 * s0 + f0 * in) / (1.0 + r * f0);
            const double w = t0 * (in - r * y3);
            const double y0 = t1 * g0 * (s0 + f * w);
            const double y1 = t2 * g1 * (s1 + f * y0);
            const double y2 = t3 * g2 * (s2 + f * y1);
            s0 += 2.0 * f * (w - y0);
            s1 += 2.0 * f * (y0 - y1);
            s2 += 2.0 * f * (y1 - y2);
            s3 += 2.0 * f * (y2 - t4 * y3);
            z = in;
            samples[i] = static_cast<float> (y3);
        }
    }
}

namespace CabinetResponse
{
    void Generate (int64_t seed, juce::AudioBuffer<float>& response)
    {
        if (response.getNumChannels() == 1 && response.getNumSamples() > kLength - 1)
            response.clear();
        else
            response.setSize (1, kLength, false, true, false);

        float* samples = response.getWritePointer (0);
        auto x = static_cast<uint64_t> (seed);
        for (int i = 0; i < kLength; ++i)
        {
            const int k = i < kKnee ? i : kKnee + (i - kKnee) / 100;
            const double envelope = std::pow (kDecay, k);
            // Unsigned arithmetic wraps modulo 2^64, so negative seeds work too. Bits 16 to 47 of
            // the state are then scaled to the range -1 to 1: u = 0x80000000 gives 0.
            x = x * kMultiplier + kIncrement;
            const auto u = static_cast<uint32_t> (x >> 16);
            samples[i] = static_cast<float> ((static_cast<double> (u) * 0x1p-32 * 2.0 - 1.0) * envelope);
        }
        LadderLowpass (samples, kLength);

        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, response.getNumSamples());
        const float peak = std::max (-range.getStart(), range.getEnd());
        if (peak > kPeakFloor)
            juce::FloatVectorOperations::multiply (samples, 1.0f / peak, response.getNumSamples());
    }

    void ComputeCurve (FFT& fft, int count, const float* samples, Curve& curve)
    {
        float* frame = fft.Input();
        const int used = std::clamp (count, 0, kTransformSize);
        // Clears what an earlier call left, so that a short response is padded with zeros. With a
        // count of 0, samples may be null.
        std::fill (frame, frame + kTransformSize, 0.0f);
        if (used > 0)
            std::memcpy (frame, samples, sizeof (float) * static_cast<size_t> (used));
        curve.fill (0.0f);
        fft.InputMagnitudes (curve.data(), kCurveBins - 1);

        float sum = 0.0f;
        for (const float value : curve)
            sum += std::abs (value);
        if (sum != 0.0f)
            for (auto& value : curve)
                value /= sum;
    }

    float Distance (const Curve& candidate, const Curve& liked)
    {
        float distance = 0.0f;
        for (int k = 0; k < kCurveBins / 2; ++k)
        {
            const float d = candidate[static_cast<size_t> (k)] - liked[static_cast<size_t> (k)];
            // A difference of 0.1 adds 128 * 0.01 = 1.28 in bin 0 but only 0.01 in bin 127.
            distance += static_cast<float> (kCurveBins / 2 - k) * d * d;
        }
        return distance;
    }

    int64_t FindSimilarSeed (const Curve& liked, juce::AudioBuffer<float>& response, juce::Random& random,
                             double budgetSeconds, const std::atomic<bool>& stop, int& evaluated)
    {
        Curve target = liked;
        float sum = 0.0f;
        for (const float value : target)
            sum += std::abs (value);
        if (sum != 0.0f)
            for (auto& value : target)
                value /= sum;

        // Longer than 484 samples, so Generate keeps the length and ComputeCurve can read all 512.
        response.setSize (1, kTransformSize, false, true, false);
        const auto fft = CreateFFT (kTransformSize);
        Curve candidate {};
        // Far above any distance between two curves that each sum to 1, so the first candidate
        // replaces seed 0.
        float bestDistance = 100000.0f;
        int64_t bestSeed = 0;
        evaluated = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto elapsed = [&start]
        { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };
        do
        {
            for (int i = 0; i < kBatch; ++i)
            {
                int64_t seed = 0;
                while (seed <= 0)
                    seed = random.nextInt64();
                Generate (seed, response);
                ComputeCurve (*fft, kTransformSize, response.getReadPointer (0), candidate);
                const float distance = Distance (candidate, target);
                if (distance < bestDistance)
                {
                    bestSeed = seed;
                    bestDistance = distance;
                }
                ++evaluated;
            }
        } while (elapsed() < budgetSeconds && ! stop.load (std::memory_order_relaxed));
        // The buffer holds the last candidate tried, not the nearest, so the nearest is made
        // again.
        Generate (bestSeed, response);
        return bestSeed;
    }
}
