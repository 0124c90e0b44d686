/*
 * Computes a stereo impulse response that depends on nothing but the seed. A spline through
 * randomly placed, falling heights shapes filtered noise into the tail, and a second envelope of
 * decaying peaks then adds the reflections. Every random value comes from one generator in a fixed
 * order, so adding, dropping or moving a draw changes all that follow and alters the rooms of
 * saved seeds.
 */
#include "modules/effects/reverb/RoomResponse.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{
    // The drand48 recurrence over the whole 64-bit seed; a draw is bits 16 to 47 of the new state over 2^32.
    class RoomRandom
    {
    public:
        explicit RoomRandom (uint64_t seed) : state (seed) {}

        // Returns a value from 0 up to but not including 1; the state simply wraps at 64 bits.
        // Seed 0 steps to state 11, whose bits 16 to 47 give 0, and the next draw is about
        // 0.000985.
        double Next() noexcept
        {
            state = state * 0x5DEECE66Dull + 11u;
            return static_cast<double> (static_cast<uint32_t> (state >> 16)) * (1.0 / 4294967296.0);
        }

    private:
        uint64_t state;
    };

    // Natural cubic spline through (x[k], y[k]), x ascending; below x[0] it continues along its first slope.
    class NaturalSpline
    {
    public:
        // Needs at least two points with distinct x, as each interval width is a divisor.
        NaturalSpline (const std::vector<double>& xs, const std::vector<double>& ys) : x (xs), a (ys)
        {
            const size_t n = x.size() - 1;
            std::vector<double> h (n), alpha (n + 1, 0.0), l (n + 1, 1.0), mu (n + 1, 0.0), z (n + 1, 0.0);
            for (size_t k = 0; k < n; ++k)
                h[k] = x[k + 1] - x[k];
            for (size_t k = 1; k < n; ++k)
                alpha[k] = 3.0 * ((a[k + 1] - a[k]) / h[k] - (a[k] - a[k - 1]) / h[k - 1]);
            // Forward elimination of the tridiagonal system for the inner points. The end entries
            // keep l = 1 and mu = z = 0, which makes the curvature zero at both ends.
            for (size_t k = 1; k < n; ++k)
            {
                l[k] = 2.0 * (x[k + 1] - x[k - 1]) - h[k - 1] * mu[k - 1];
                mu[k] = h[k] / l[k];
                z[k] = (alpha[k] - h[k - 1] * z[k - 1]) / l[k];
            }
            b.assign (n, 0.0);
            c.assign (n + 1, 0.0);
            d.assign (n, 0.0);
            // Back substitution from the last interval, starting at c[n] = 0; slope b and cubic
            // term d follow from c. Two points (0, 0) and (1, 1) give b = 1 and c = d = 0, a
            // straight line.
            for (size_t k = n; k-- > 0;)
            {
                c[k] = z[k] - mu[k] * c[k + 1];
                b[k] = (a[k + 1] - a[k]) / h[k] - h[k] * (c[k + 1] + 2.0 * c[k]) / 3.0;
                d[k] = (c[k + 1] - c[k]) / (3.0 * h[k]);
            }
        }

        // For t rising from call to call.
        double At (double t) noexcept
        {
            if (t < x[0])
                return a[0] + b[0] * (t - x[0]);
            while (segment + 2 < x.size() && t >= x[segment + 1])
                ++segment;
            const double u = t - x[segment];
            return a[segment] + u * (b[segment] + u * (c[segment] + u * d[segment]));
        }

    private:
        std::vector<double> x, a, b, c, d;
        size_t segment = 0;
    };

    // A state-variable filter in trapezoidal form with damping 1.
    struct StateVariable
    {
        double s1 = 0.0, s2 = 0.0, band = 0.0, low = 0.0;

        // Here g is tan (pi * cutoff / rate) and may differ on each call. The results stay in band
        // and low for the caller, while s1 and s2 carry the state to the next sample.
        void Run (double g, double x) noexcept
        {
            const double a1 = 1.0 / ((g + 1.0) * g + 1.0);
            const double a2 = g * a1;
            const double a3 = g * a2;
            const double v3 = x - s2;
            band = a1 * s1 + a2 * v3;
            low = s2 + a2 * s1 + a3 * v3;
            s1 = 2.0 * band - s1;
            s2 = 2.0 * low - s2;
        }
    };
}

void GenerateRoomResponse (uint64_t seed, juce::AudioBuffer<float>& out)
{
    const uint32_t size = RoomSeed::Size (seed);
    const uint32_t damping = RoomSeed::Damping (seed);
    const uint32_t reflections = RoomSeed::Reflections (seed);
    const int length = RoomSeed::Length (seed);
    out.setSize (2, length, false, false, false);
    out.clear();
    std::vector<float> work (static_cast<size_t> (length), 0.0f);
    RoomRandom random (seed);

    // Size 0 gives 2 points, 50 gives 14 and 100 gives 20.
    const int points = static_cast<int> (2.0f * std::sqrt (static_cast<float> (size + 1)));
    // Earlier points block less than 2 / 5 of the unit range in total, while positions are drawn
    // from 0.9 of it, so the search below can always find a free place.
    const double spacing = (1.0 / points) / 5.0;
    const int half = points / 2;
    const float earlyExponent = 0.1f + static_cast<float> (damping) / 30.0f;
    const float lateExponent = 0.5f + static_cast<float> (damping) / 30.0f;

    std::vector<double> positions, heights;
    for (int i = 0; i < points; ++i)
    {
        double y = 0.0;
        for (;;)
        {
            y = random.Next() * static_cast<double> (0.9f);
            if (std::all_of (positions.begin(), positions.end(), [&] (double p) { return std::abs (p - y) >= spacing; }))
                break;
        }
        positions.push_back (y);
        // Falls from 1 in equal steps, and the larger exponent after the halfway point makes the
        // later heights drop faster. More damping raises both exponents.
        const auto f = static_cast<float> (1.0 - static_cast<double> (i) / points);
        heights.push_back (static_cast<double> (std::pow (f, i <= half ? earlyExponent : lateExponent)));
    }
    positions.push_back (1.0);
    heights.push_back (0.0);
    // Sorts the positions alone. The heights already fall in order, so each later position
    // receives the next lower height, down to 0 at position 1.
    std::sort (positions.begin(), positions.end());

    NaturalSpline envelope (positions, heights);
    for (int j = 0; j < length; ++j)
        work[static_cast<size_t> (j)] = static_cast<float> (envelope.At (static_cast<double> (j) / length));

    // Declared outside the channel loop, so the second channel starts from the state the first one
    // left.
    StateVariable lowpass, shelf;
    const double shelfG = std::tan (std::numbers::pi * 5000.0 / 44100.0) / std::pow (10.0, 0.15);
    for (int channel = 0; channel < 2; ++channel)
    {
        float* samples = out.getWritePointer (channel);
        for (int j = 0; j < length; ++j)
        {
            // Counts thousandths of the length, 0 to 999, so the cutoff falls in steps from 6000
            // Hz to about 2208 Hz.
            const uint32_t q = static_cast<uint32_t> (1000u * static_cast<uint32_t> (j)) / static_cast<uint32_t> (length);
            const double cutoff = 6000.0 * std::pow (0.999, static_cast<double> (q));
            const double g = std::tan (cutoff * std::numbers::pi / 44100.0);
            const double x = static_cast<double> (work[static_cast<size_t> (j)]) * (2.0 * random.Next() - 1.0);
            lowpass.Run (g, x);
            const double lp = lowpass.low;
            shelf.Run (shelfG, lp);
            // At low frequencies the low output follows lp and the sum is about 3.98 times lp, or
            // 12 dB; at high frequencies both outputs fade and lp passes unchanged.
            const double shelved = lp + 0.9952623149688795 * shelf.band + 2.9810717055349722 * shelf.low;
            samples[j] = static_cast<float> (shelved / 50.0);
        }
    }

    const float ratio = static_cast<float> (reflections) / 20.0f;
    // Reflections of 50 give 2.5 squared, rounded to 6, and 100 gives 25. These are in addition to
    // the first one, which is there even at 0.
    const int count = static_cast<int> (std::floor (ratio * ratio + 0.5f));
    std::vector<double> times, amplitudes;
    // Times are fractions of the length from 0.005 to 0.255. The tenth power crowds them towards
    // the start: a draw of 0.5 gives about 0.0052.
    times.push_back (std::pow (random.Next(), 10.0) * 0.25 + static_cast<double> (0.005f));
    amplitudes.push_back (1.0);
    for (int k = 1; k <= count; ++k)
    {
        times.push_back (std::pow (random.Next(), 10.0) * 0.25 + static_cast<double> (0.005f));
        const auto r = static_cast<float> (random.Next());
        // Starting k at 1 keeps the logarithm above zero. The upper limit falls with k, from about
        // 1.44 at 1 to 0.91 at 2.
        amplitudes.push_back (static_cast<double> (std::sqrt (r) / std::log (static_cast<float> (k + 1))));
    }
    // The amplitudes are not sorted along, so the earliest reflection gets the amplitude 1.
    std::sort (times.begin(), times.end());

    std::fill (work.begin(), work.end(), 0.0f);
    for (size_t k = 0; k < times.size(); ++k)
    {
        // Rounds to the nearest sample; when two reflections share one, the later amplitude
        // replaces the earlier.
        const auto index = static_cast<size_t> (std::floor (times[k] * length + 0.5));
        if (index < work.size())
            work[index] = static_cast<float> (amplitudes[k]);
    }
    double held = 0.0;
    for (float& sample : work)
    {
        // Each peak decays by 0.7 % per sample, halving in about 99 samples, until a higher one
        // takes over. A peak below the held level has no effect.
        held = std::max (0.993 * held, static_cast<double> (sample));
        sample = static_cast<float> (held);
    }

    // Both channels share the reflection envelope but draw their own noise, and the result is
    // added to the tail.
    for (int channel = 0; channel < 2; ++channel)
    {
        float* samples = out.getWritePointer (channel);
        for (int j = 0; j < length; ++j)
            samples[j] = static_cast<float> (static_cast<double> (samples[j])
                                             + static_cast<double> (work[static_cast<size_t> (j)]) * (2.0 * random.Next() - 1.0));
    }
}
