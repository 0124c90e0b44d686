/*
 * Checks the cabinet generator, its spectrum curve, the distance between curves and the search
 * built on all three. The generator is held against a second implementation in higher precision,
 * the curve against signals whose spectrum is known on paper, and the distance against sums done
 * by hand. The search is checked by replaying its random draws and picking the nearest candidate
 * again. Fixed random seeds make the draws the same on every run.
 */
#include "modules/effects/cabinet/CabinetResponse.h"

#include "dsp/fft/FFT.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace
{
    // The generator as written out in its description, in long double.
    std::vector<long double> ReferenceResponse (int64_t seed)
    {
        const long double c = 0.928140314004566L;
        std::vector<long double> x (485);
        auto state = static_cast<uint64_t> (seed);
        for (int i = 0; i < 485; ++i)
        {
            // The exponent follows the sample index up to 87 and then moves in steps: 88 for the
            // next hundred samples, then 89, 90, and 91 for the rest. The decay has reached about
            // 0.0014 by then, so the tail stays a faint, nearly level noise.
            int k = i;
            if (i >= 88 && i <= 187)
                k = 88;
            else if (i >= 188 && i <= 287)
                k = 89;
            else if (i >= 288 && i <= 387)
                k = 90;
            else if (i >= 388)
                k = 91;
            // Unsigned arithmetic wraps modulo 2^64, which gives negative seeds a defined sequence
            // too. The state advances before it is used: seed 0 becomes 11, its bits 16 to 47 are
            // 0, and the first sample is 0 * 2 - 1 = -1.
            state = state * 0x5DEECE66Dull + 11ull;
            const auto u = static_cast<uint32_t> ((state >> 16) & 0xffffffffull);
            x[static_cast<size_t> (i)] = (static_cast<long double> (u) / 4294967296.0L * 2.0L - 1.0L) * std::pow (c, k);
        }

        // The tangent warps the 5 kHz cutoff for the bilinear transform at 44.1 kHz; r is the
        // amount of feedback.
        const long double f = std::tan (3.14159265358979323846L * 5000.0L / 44100.0L), r = 5.0L / 3.0L;
        // A rational approximation of tanh(v) / v: it is 1 at v = 0, so small signals pass
        // linearly and larger ones are saturated.
        auto T = [] (long double v) { return ((v * v + 105) * v * v + 945) / ((15 * v * v + 420) * v * v + 945); };
        long double s0 = 0, s1 = 0, s2 = 0, s3 = 0, z = 0;
        for (auto& sample : x)
        {
            const long double in = sample, h = (in + z) / 2;
            // The saturation factors come from the states before this sample. With them fixed, the
            // four stages and their feedback are linear within the sample, and y3 can be solved
            // directly.
            const long double t0 = T (h - r * s3), t1 = T (s0), t2 = T (s1), t3 = T (s2), t4 = T (s3);
            const long double g0 = 1 / (1 + f * t1), g1 = 1 / (1 + f * t2), g2 = 1 / (1 + f * t3), g3 = 1 / (1 + f * t4);
            const long double f3 = f * t3 * g3, f2 = f * t2 * g2 * f3, f1 = f * t1 * g1 * f2, f0 = f * t0 * g0 * f1;
            // Dividing by 1 + r * f0 resolves the feedback without a sample of delay. The earlier
            // stages can only be computed after it, because w needs y3.
            const long double y3 = (g3 * s3 + f3 * g2 * s2 + f2 * g1 * s1 + f1 * g0 * s0 + f0 * in) / (1 + r * f0);
            const long double w = t0 * (in - r * y3);
            const long double y0 = t1 * g0 * (s0 + f * w), y1 = t2 * g1 * (s1 + f * y0), y2 = t3 * g2 * (s2 + f * y1);
            s0 += 2 * f * (w - y0);
            s1 += 2 * f * (y0 - y1);
            s2 += 2 * f * (y1 - y2);
            // y0 to y2 already contain their saturation factor and y3 does not, so t4 appears only
            // here.
            s3 += 2 * f * (y2 - t4 * y3);
            z = in;
            // Overwrites the input in place; z has to take the copy in, not the filtered value,
            // for the next sample's average.
            sample = y3;
        }
        long double peak = 0;
        for (const auto v : x)
            peak = std::max (peak, std::abs (v));
        for (auto& v : x)
            v /= peak;
        return x;
    }

    // Measures channel 0 with the same 512-point transform the other tests use, so its curves can
    // be compared with theirs.
    CabinetResponse::Curve CurveOf (const juce::AudioBuffer<float>& response)
    {
        auto fft = CreateFFT (512);
        CabinetResponse::Curve curve {};
        CabinetResponse::ComputeCurve (*fft, response.getNumSamples(), response.getReadPointer (0), curve);
        return curve;
    }
}

TEST (CabinetResponse, MatchesTheDescribedGeneratorAndPeaksAtOne)
{
    std::mt19937_64 random (17);
    // Besides the default, the list covers zero and a negative seed; the drawn 64-bit values may
    // be negative as well.
    std::vector<int64_t> seeds { CabinetResponse::kDefaultSeed, 0, 1, -5 };
    for (int i = 0; i < 3; ++i)
        seeds.push_back (static_cast<int64_t> (random()));
    for (const int64_t seed : seeds)
    {
        juce::AudioBuffer<float> response;
        CabinetResponse::Generate (seed, response);
        ASSERT_EQ (response.getNumChannels(), 1);
        ASSERT_EQ (response.getNumSamples(), 485);
        const auto reference = ReferenceResponse (seed);
        float peak = 0.0f;
        for (int i = 0; i < 485; ++i)
        {
            ASSERT_NEAR (response.getSample (0, i), static_cast<double> (reference[static_cast<size_t> (i)]), 1e-6)
                << "seed " << seed << " sample " << i;
            peak = std::max (peak, std::abs (response.getSample (0, i)));
        }
        EXPECT_NEAR (peak, 1.0f, 1e-6f) << seed;

        // Starts from a buffer of the wrong shape: the result has to be the same to the last bit,
        // whatever the buffer held or measured before.
        juce::AudioBuffer<float> again (2, 64);
        CabinetResponse::Generate (seed, again);
        ASSERT_EQ (again.getNumSamples(), 485);
        for (int i = 0; i < 485; ++i)
            ASSERT_EQ (again.getSample (0, i), response.getSample (0, i));
    }

    juce::AudioBuffer<float> a, b;
    CabinetResponse::Generate (1, a);
    CabinetResponse::Generate (2, b);
    int differing = 0;
    for (int i = 0; i < 485; ++i)
        differing += a.getSample (0, i) != b.getSample (0, i) ? 1 : 0;
    // Even neighbouring seeds must differ nearly everywhere; the margin leaves room for a few
    // equal samples.
    EXPECT_GT (differing, 480);
}

TEST (CabinetResponse, BufferShapes)
{
    struct Case { int channels, samples, expectedSamples; };
    // A mono buffer of at least 485 samples keeps its length; everything else, two channels
    // included, becomes mono with 485. So 600 stays 600, while 484 grows by one.
    for (const Case shape : { Case { 1, 512, 512 }, Case { 1, 600, 600 }, Case { 2, 512, 485 }, Case { 1, 485, 485 },
                              Case { 1, 484, 485 }, Case { 1, 100, 485 }, Case { 0, 0, 485 } })
    {
        juce::AudioBuffer<float> response (shape.channels, shape.samples);
        for (int c = 0; c < shape.channels; ++c)
            for (int i = 0; i < shape.samples; ++i)
                response.setSample (c, i, 0.5f);
        // The buffer was filled with 0.5 beforehand, so a tail that was merely left alone past
        // sample 485 would show up in the loop below.
        CabinetResponse::Generate (42, response);
        EXPECT_EQ (response.getNumChannels(), 1);
        ASSERT_EQ (response.getNumSamples(), shape.expectedSamples);
        for (int i = 485; i < shape.expectedSamples; ++i)
            ASSERT_EQ (response.getSample (0, i), 0.0f) << i;
    }
}

TEST (CabinetResponse, CurveOfKnownSignals)
{
    auto fft = CreateFFT (512);
    CabinetResponse::Curve curve {};

    // An impulse has a flat spectrum: |X_k| = 1, bin 0 carrying DC and Nyquist together.
    std::vector<float> impulse (512, 0.0f);
    impulse[0] = 1.0f;
    CabinetResponse::ComputeCurve (*fft, 512, impulse.data(), curve);
    // Bins 1 to 254 count 2 each, which is 508, and bin 0 adds 2 * sqrt(2) for its two parts of 1,
    // about 510.83 in all. The common factor 2 cancels in the ratios, and bin 255 is left out
    // because it stays 0.
    const double total = 2.0 * 254.0 + 2.0 * std::sqrt (2.0);
    EXPECT_NEAR (curve[0], 2.0 * std::sqrt (2.0) / total, 1e-6);
    for (int k = 1; k < 255; ++k)
        ASSERT_NEAR (curve[static_cast<size_t> (k)], 2.0 / total, 1e-6) << k;
    EXPECT_EQ (curve[255], 0.0f);

    // A cosine exactly on bin 20 puts all of its mass there; only the first 512 samples count.
    std::vector<float> tone (700);
    // Twenty whole periods fit into 512 samples, so nothing leaks into neighbouring bins.
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::cos (2.0f * juce::MathConstants<float>::pi * 20.0f * (float) i / 512.0f);
    CabinetResponse::ComputeCurve (*fft, (int) tone.size(), tone.data(), curve);
    EXPECT_NEAR (curve[20], 1.0f, 1e-4f);
    EXPECT_NEAR (std::accumulate (curve.begin(), curve.end(), 0.0f), 1.0f, 1e-5f);

    // Silence stays all zeros.
    std::vector<float> silence (300, 0.0f);
    // The curve still holds the tone's values here, so the zeros prove that it is written anew,
    // and that a total of 0 does not end in NaN.
    CabinetResponse::ComputeCurve (*fft, 300, silence.data(), curve);
    for (const float v : curve)
        ASSERT_EQ (v, 0.0f);

    // A generated cabinet is a low-pass: most of its mass lies below bin 60 (5.2 kHz).
    juce::AudioBuffer<float> cabinet;
    CabinetResponse::Generate (CabinetResponse::kDefaultSeed, cabinet);
    const auto cabinetCurve = CurveOf (cabinet);
    EXPECT_NEAR (std::accumulate (cabinetCurve.begin(), cabinetCurve.end(), 0.0f), 1.0f, 1e-5f);
    EXPECT_GT (std::accumulate (cabinetCurve.begin(), cabinetCurve.begin() + 60, 0.0f), 0.5f);
}

TEST (CabinetResponse, DistanceWeighsOnlyTheLowerHalf)
{
    CabinetResponse::Curve a {}, b {};
    for (int k = 0; k < 256; ++k)
        a[static_cast<size_t> (k)] = b[static_cast<size_t> (k)] = 1.0f / 256.0f;
    EXPECT_EQ (CabinetResponse::Distance (a, b), 0.0f);
    for (int k = 128; k < 256; ++k)
        b[static_cast<size_t> (k)] = 0.5f * (float) k;
    // The upper bins now differ by 64 and more, yet the distance stays exactly 0.
    EXPECT_EQ (CabinetResponse::Distance (a, b), 0.0f);
    b = a;
    b[0] += 0.25f;
    b[100] -= 0.5f;
    // Bin k weighs 128 - k times the squared difference: bin 0 adds 128 * 0.0625 = 8 and bin 100
    // adds 28 * 0.25 = 7, so 15 in all, whatever the sign of the difference.
    EXPECT_FLOAT_EQ (CabinetResponse::Distance (a, b), 128.0f * 0.0625f + 28.0f * 0.25f);
}

TEST (CabinetResponse, SearchReturnsTheNearestOfTheCandidatesItTried)
{
    juce::AudioBuffer<float> liked;
    CabinetResponse::Generate (CabinetResponse::kDefaultSeed, liked);
    const auto likedCurve = CurveOf (liked);
    std::atomic<bool> stop { false };

    // A budget of 0 allows exactly one batch of 100 candidates. With 0.05 s the count depends on
    // the machine, so only its lower bound and its being a multiple of 100 are fixed.
    for (const double budget : { 0.0, 0.05 })
    {
        juce::Random random (99);
        juce::AudioBuffer<float> response;
        int evaluated = 0;
        const int64_t found = CabinetResponse::FindSimilarSeed (likedCurve, response, random, budget, stop, evaluated);
        ASSERT_GE (evaluated, 100);
        EXPECT_EQ (evaluated % 100, 0);
        if (budget == 0.0)
            EXPECT_EQ (evaluated, 100);

        // The same draws, measured here: the seed returned is the nearest, the earliest among equals.
        juce::Random replay (99);
        int64_t nearest = 0;
        float best = 100000.0f;
        for (int i = 0; i < evaluated; ++i)
        {
            int64_t seed = 0;
            // Draws of zero or below are thrown away but still move the generator on. The replay
            // has to discard them in the same way, or every later candidate would be a different
            // one.
            while (seed <= 0)
                seed = replay.nextInt64();
            juce::AudioBuffer<float> candidate (1, 512);
            CabinetResponse::Generate (seed, candidate);
            const float d = CabinetResponse::Distance (CurveOf (candidate), likedCurve);
            // The strict comparison keeps the earlier seed when two are equally near.
            if (d < best)
            {
                best = d;
                nearest = seed;
            }
        }
        EXPECT_EQ (found, nearest);
        EXPECT_GT (found, 0);

        // Its response is left behind, 512 samples long.
        ASSERT_EQ (response.getNumSamples(), 512);
        juce::AudioBuffer<float> expected (1, 512);
        CabinetResponse::Generate (found, expected);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (response.getSample (0, i), expected.getSample (0, i));
    }

    // A set stop flag still lets the first batch run.
    stop = true;
    juce::Random random (5);
    juce::AudioBuffer<float> response;
    int evaluated = 0;
    // With a budget of 10 s, the count of 100 shows that it was the flag that ended the search
    // after its first batch.
    CabinetResponse::FindSimilarSeed (likedCurve, response, random, 10.0, stop, evaluated);
    EXPECT_EQ (evaluated, 100);
}
