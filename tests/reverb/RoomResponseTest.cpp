/*
 * Checks the generated rooms against a second implementation that works from the same seed.
 * Reference draws an envelope of random points, fits a natural cubic spline through them, shapes
 * filtered noise with it and adds decaying spikes. One random generator feeds all these steps, so
 * the number and order of draws are part of the result. ExpectMatchesReference compares both
 * channels sample by sample, and further tests cover the seed's fields, repeatability and the
 * decay of the tail.
 */
#include "modules/effects/reverb/RoomResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{
    // The room written again from its description, sharing nothing with the module's code: the spline by a dense
    // Gaussian solve for its second derivatives.
    struct ReferenceRoom
    {
        std::vector<float> left, right;
        // Sorted positions as fractions of the room's length, not seconds or samples.
        std::vector<double> spikeTimes;
        // Counts the random points only; the closing point at 1.0 is not included.
        int points = 0;
    };

    // The state wraps modulo 2^64, and bits 16 to 47 become a value from 0 up to but not including
    // 1. From seed 0 the state becomes 11, so the first draw is exactly 0.
    struct Lcg
    {
        uint64_t s;
        double operator()() { s = s * 0x5DEECE66Dull + 11u; return static_cast<double> ((s >> 16) & 0xffffffffull) / 4294967296.0; }
    };

    // Gaussian elimination with row pivoting, then back substitution. Both arguments are copies
    // because they are reduced in place; the matrix must not be singular.
    std::vector<double> SolveDense (std::vector<std::vector<double>> m, std::vector<double> v)
    {
        const size_t n = v.size();
        for (size_t col = 0; col < n; ++col)
        {
            size_t pivot = col;
            for (size_t r = col + 1; r < n; ++r)
                if (std::abs (m[r][col]) > std::abs (m[pivot][col]))
                    pivot = r;
            std::swap (m[col], m[pivot]);
            std::swap (v[col], v[pivot]);
            for (size_t r = col + 1; r < n; ++r)
            {
                const double f = m[r][col] / m[col][col];
                for (size_t c = col; c < n; ++c)
                    m[r][c] -= f * m[col][c];
                v[r] -= f * v[col];
            }
        }
        std::vector<double> x (n);
        for (size_t r = n; r-- > 0;)
        {
            double sum = v[r];
            for (size_t c = r + 1; c < n; ++c)
                sum -= m[r][c] * x[c];
            x[r] = sum / m[r][r];
        }
        return x;
    }

    double SplineAt (const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& second, double t)
    {
        // Before the first point the curve goes on as a straight line with the spline's slope at
        // that point.
        if (t < x[0])
        {
            const double h = x[1] - x[0];
            const double slope = (y[1] - y[0]) / h - h * (2.0 * second[0] + second[1]) / 6.0;
            return y[0] + slope * (t - x[0]);
        }
        size_t k = 0;
        // The bound keeps k + 1 on a valid point, so at least two points are needed; anything past
        // the last knot would use the final interval.
        while (k + 2 < x.size() && t >= x[k + 1])
            ++k;
        const double h = x[k + 1] - x[k];
        const double A = (x[k + 1] - t) / h, B = (t - x[k]) / h;
        return A * y[k] + B * y[k + 1] + ((A * A * A - A) * second[k] + (B * B * B - B) * second[k + 1]) * h * h / 6.0;
    }

    ReferenceRoom Reference (uint64_t seed)
    {
        const int S = static_cast<int> (seed >> 56), D = static_cast<int> ((seed >> 48) & 255), R = static_cast<int> ((seed >> 40) & 255);
        const int L = std::max (S, 1) * 512;
        Lcg draw { seed };
        ReferenceRoom room;
        room.left.assign (static_cast<size_t> (L), 0.0f);
        room.right.assign (static_cast<size_t> (L), 0.0f);
        std::vector<float> work (static_cast<size_t> (L));

        // Size 38 gives 2 * sqrt (39) = 12.49, hence 12 points, and size 0 gives 2. The minimum
        // gap g is then 1/60 or 1/10.
        const int n = static_cast<int> (2.0f * sqrtf (static_cast<float> (S + 1)));
        room.points = n;
        const double g = (1.0 / n) / 5.0;
        const float e1 = 0.1f + static_cast<float> (D) / 30.0f, e2 = 0.5f + static_cast<float> (D) / 30.0f;
        std::vector<double> P, H;
        for (int i = 0; i < n; ++i)
        {
            double y;
            bool ok;
            // Rejected positions use up draws too, so the retries shift everything drawn later. A
            // free place always remains: each point blocks at most 2g = 0.4 / n, less than 0.4 in
            // total out of a range of 0.9.
            do
            {
                y = draw() * static_cast<double> (0.9f);
                ok = true;
                for (double p : P)
                    ok = ok && std::abs (p - y) >= g;
            } while (! ok);
            P.push_back (y);
            H.push_back (powf (static_cast<float> (1.0 - static_cast<double> (i) / n), i <= n / 2 ? e1 : e2));
        }
        P.push_back (1.0);
        H.push_back (0.0);
        // Only the positions are sorted. The heights were pushed in falling order from 1.0 to 0,
        // so sorting pairs the earliest position with the greatest height.
        std::sort (P.begin(), P.end());

        const size_t m = P.size();
        std::vector<std::vector<double>> A (m, std::vector<double> (m, 0.0));
        std::vector<double> rhs (m, 0.0);
        // The end rows force the second derivative to 0 there, which makes the spline a natural
        // one; the inner rows make the slopes agree at each point.
        A[0][0] = A[m - 1][m - 1] = 1.0;
        for (size_t k = 1; k + 1 < m; ++k)
        {
            const double h0 = P[k] - P[k - 1], h1 = P[k + 1] - P[k];
            A[k][k - 1] = h0 / 6.0;
            A[k][k] = (h0 + h1) / 3.0;
            A[k][k + 1] = h1 / 6.0;
            rhs[k] = (H[k + 1] - H[k]) / h1 - (H[k] - H[k - 1]) / h0;
        }
        const auto second = SolveDense (A, rhs);
        for (int j = 0; j < L; ++j)
            work[static_cast<size_t> (j)] = static_cast<float> (SplineAt (P, H, second, static_cast<double> (j) / L));

        // These filter states are not cleared between channels, so the right channel starts with
        // what the left one left behind.
        double ls1 = 0, ls2 = 0, ss1 = 0, ss2 = 0;
        auto svf = [] (double G, double x, double& s1, double& s2, double& band, double& low)
        {
            const double a1 = 1.0 / ((G + 1.0) * G + 1.0), a2 = G * a1, a3 = G * a2;
            const double d = x - s2;
            band = a1 * s1 + a2 * d;
            low = s2 + a2 * s1 + a3 * d;
            s1 = 2.0 * band - s1;
            s2 = 2.0 * low - s2;
        };
        const double G0 = std::tan (std::numbers::pi * 5000.0 / 44100.0) / std::pow (10.0, 0.15);
        for (auto* channel : { &room.left, &room.right })
            for (int j = 0; j < L; ++j)
            {
                // The cutoff falls in 1000 steps along the room, from 6000 Hz to about 2208 Hz.
                // The product stays within 32 bits even for the longest room, 1000 * 130559.
                const unsigned q = 1000u * static_cast<unsigned> (j) / static_cast<unsigned> (L);
                const double G = std::tan (6000.0 * std::pow (0.999, q) * std::numbers::pi / 44100.0);
                const double x = work[static_cast<size_t> (j)] * (2.0 * draw() - 1.0);
                double band, low, sband, slow;
                svf (G, x, ls1, ls2, band, low);
                svf (G0, low, ss1, ss2, sband, slow);
                (*channel)[static_cast<size_t> (j)] = static_cast<float> ((low + 0.9952623149688795 * sband + 2.9810717055349722 * slow) / 50.0);
            }

        // Reflections 63 give 3.15 squared, 9.92, rounded to 10 spikes on top of the one that is
        // always present; 0 gives none extra.
        const int count = static_cast<int> (floorf (powf (static_cast<float> (R) / 20.0f, 2.0f) + 0.5f));
        std::vector<double> T, Amp;
        T.push_back (std::pow (draw(), 10) * 0.25 + 0.004999999888241291);
        Amp.push_back (1.0);
        for (int k = 1; k <= count; ++k)
        {
            T.push_back (std::pow (draw(), 10) * 0.25 + 0.004999999888241291);
            Amp.push_back (sqrtf (static_cast<float> (draw())) / logf (static_cast<float> (k + 1)));
        }
        // Amplitudes keep their drawing order while the times are sorted, so the full-strength 1.0
        // lands on the earliest spike.
        std::sort (T.begin(), T.end());
        room.spikeTimes = T;
        std::fill (work.begin(), work.end(), 0.0f);
        for (size_t k = 0; k < T.size(); ++k)
            work[static_cast<size_t> (std::floor (T[k] * L + 0.5))] = static_cast<float> (Amp[k]);
        double p = 0.0;
        // Each spike decays by 0.993 per sample until a larger one takes over. Both channels share
        // this curve but multiply it by their own noise.
        for (auto& w : work)
            w = static_cast<float> (p = std::max (0.993 * p, static_cast<double> (w)));
        for (auto* channel : { &room.left, &room.right })
            for (int j = 0; j < L; ++j)
                (*channel)[static_cast<size_t> (j)] = static_cast<float> ((*channel)[static_cast<size_t> (j)] + work[static_cast<size_t> (j)] * (2.0 * draw() - 1.0));
        return room;
    }

    // ASSERT only leaves this helper, so the caller carries on with its next seed. The worst error
    // is taken over both channels, and the channels must differ in at least one sample.
    void ExpectMatchesReference (uint64_t seed)
    {
        juce::AudioBuffer<float> room;
        GenerateRoomResponse (seed, room);
        const auto reference = Reference (seed);
        ASSERT_EQ (room.getNumChannels(), 2);
        ASSERT_EQ (room.getNumSamples(), static_cast<int> (reference.left.size())) << seed;
        double worst = 0.0;
        for (int j = 0; j < room.getNumSamples(); ++j)
            worst = std::max ({ worst, std::abs (room.getSample (0, j) - static_cast<double> (reference.left[static_cast<size_t> (j)])),
                                std::abs (room.getSample (1, j) - static_cast<double> (reference.right[static_cast<size_t> (j)])) });
        EXPECT_LT (worst, 1e-6) << "seed " << seed;
        bool channelsDiffer = false;
        for (int j = 0; j < room.getNumSamples() && ! channelsDiffer; ++j)
            channelsDiffer = room.getSample (0, j) != room.getSample (1, j);
        EXPECT_TRUE (channelsDiffer) << seed;
    }
}

TEST (RoomResponseTest, MatchesTheReferenceForFixedAndRandomSeeds)
{
    ExpectMatchesReference (0);
    ExpectMatchesReference (RoomSeed::kDefault);
    ExpectMatchesReference (~uint64_t { 0 });
    std::mt19937_64 random (20261216);
    for (int i = 0; i < 6; ++i)
        ExpectMatchesReference (random() & ~(uint64_t { 0xc0 } << 56)); // sizes below 64 keep this quick
}

TEST (RoomResponseTest, SeedFieldsShapeTheRoom)
{
    EXPECT_EQ (RoomSeed::Length (0), 512);
    EXPECT_EQ (RoomSeed::Length (uint64_t { 1 } << 56), 512);
    EXPECT_EQ (RoomSeed::Length (~uint64_t { 0 }), 130560);
    EXPECT_EQ (RoomSeed::Size (RoomSeed::kDefault), 38u);
    EXPECT_EQ (RoomSeed::Damping (RoomSeed::kDefault), 48u);
    EXPECT_EQ (RoomSeed::Reflections (RoomSeed::kDefault), 63u);
    EXPECT_EQ (RoomSeed::Length (RoomSeed::kDefault), 19456);

    const auto zero = Reference (0);
    EXPECT_EQ (zero.points, 2);
    EXPECT_EQ (zero.spikeTimes.size(), 1u);
    const auto standard = Reference (RoomSeed::kDefault);
    EXPECT_EQ (standard.points, 12);
    ASSERT_EQ (standard.spikeTimes.size(), 11u);
    for (double t : standard.spikeTimes)
    {
        EXPECT_GE (t, 0.005 - 1e-9);
        // The tenth power of a draw below 1 stays below 1, so times end short of 0.25 + 0.005.
        EXPECT_LT (t, 0.255);
    }
}

TEST (RoomResponseTest, SameSeedSameRoomAndTheTailDecays)
{
    juce::AudioBuffer<float> a, b;
    GenerateRoomResponse (RoomSeed::kDefault, a);
    GenerateRoomResponse (RoomSeed::kDefault, b);
    // Early sums the energy of the first quarter and late that of the last eighth; samples in
    // between add 0. For 19456 samples these are 4864 and 2432 samples.
    double early = 0.0, late = 0.0;
    const int n = a.getNumSamples();
    for (int j = 0; j < n; ++j)
    {
        ASSERT_EQ (a.getSample (0, j), b.getSample (0, j));
        ASSERT_EQ (a.getSample (1, j), b.getSample (1, j));
        (j < n / 4 ? early : late) += j < n / 4 || j >= n - n / 8 ? a.getSample (0, j) * a.getSample (0, j) : 0.0;
    }
    EXPECT_LT (late, early * 1e-3);
}
