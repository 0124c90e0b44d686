/*
 * Converts between two rates by sliding a tabulated kernel over a ring of past input. Push stores
 * samples and advances the input phase; Produce weighs 24 stored samples for each output and
 * advances the output phase. Where a read lands depends on the write index and the difference of
 * the two phases, so Rebase can shift both without changing a result. The kernel tables are shared
 * by the converters of the process.
 */
#include "dsp/nam/RationalLanczosResampler.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace
{
    constexpr int kernelRows = 8192;
    constexpr int lanczosA = 12;

    // Each row holds the 24 taps for one fractional position, and its slope towards the next row.
    struct LanczosKernelTables
    {
        // The order matters: the constructor sizes slopes from values, and members are initialised
        // in the order they are declared.
        std::vector<float> values, slopes;

        LanczosKernelTables()
            : values (static_cast<size_t> (kernelRows + 1) * RationalLanczosResampler::taps),
              slopes (values.size())
        {
            constexpr int taps = RationalLanczosResampler::taps;
            const double pi = std::numbers::pi;
            for (int row = 0; row <= kernelRows; ++row)
            {
                const double x = static_cast<double> (row) / kernelRows;
                for (int k = 0; k < taps; ++k)
                {
                    const double m = k + x - lanczosA;
                    // At m = 0 the formula would be 0 / 0; its limit there is 1.
                    const double value = std::abs (m) < 1e-7
                                             ? 1.0
                                             : lanczosA * std::sin (pi * m) * std::sin (pi * m / lanczosA) / (pi * pi * m * m);
                    values[static_cast<size_t> (row * taps + k)] = static_cast<float> (value);
                }
            }
            for (int row = 0; row <= kernelRows; ++row)
                for (int k = 0; k < taps; ++k)
                {
                    const size_t at = static_cast<size_t> (row * taps + k);
                    // The last row has no next one and borrows the slopes of row 0, filled earlier
                    // in this loop. Produce reaches that row only with f = 0, so they add nothing.
                    slopes[at] = row < kernelRows ? values[at + taps] - values[at] : slopes[static_cast<size_t> (k)];
                }
        }
    };

    // Built by the first converter of the process; a function-local static is safe when two are first made at once.
    const LanczosKernelTables& KernelTables()
    {
        static const LanczosKernelTables tables;
        return tables;
    }

    int64_t WholeRate (double rate)
    {
        const double whole = std::trunc (rate);
        if (whole != rate)
            std::cerr << std::setprecision (15) << "Expected long-like sample rate; got " << rate
                      << " instead! Truncating..." << std::endl;
        // Written as a negation so that NaN, which fails both comparisons, is refused too. A rate
        // of 0.5 has become 0 by now and is refused.
        if (! (whole >= 1.0 && whole <= 1.0e9))
            throw std::invalid_argument ("Sample rates must be positive whole numbers");
        return static_cast<int64_t> (whole);
    }
}

RationalLanczosResampler::RationalLanczosResampler (double inRate, double outRate)
    : ring (2 * static_cast<size_t> (ringLength), 0.0f)
{
    const int64_t in = WholeRate (inRate);
    const int64_t out = WholeRate (outRate);
    const int64_t g = std::gcd (in, out);
    // From 44100 to 48000, g is 300: an input sample is 160 units long and an output sample 147.
    inputStep = out / g;
    unit = out / g;
    outputStep = in / g;
    KernelTables();
}

void RationalLanczosResampler::Push (const float* samples, int n)
{
    for (int i = 0; i < n; ++i)
    {
        ring[static_cast<size_t> (writeIndex)] = samples[i];
        // The second copy, one ring length on, lets Produce read its 24 samples in one run even
        // where they cross the ring's end.
        ring[static_cast<size_t> (writeIndex + ringLength)] = samples[i];
        writeIndex = (writeIndex + 1) % ringLength;
    }
    inputPhase += static_cast<int64_t> (n) * inputStep;
}

int RationalLanczosResampler::InputsNeeded (int outputs) const
{
    const double ahead = static_cast<double> (inputPhase - outputPhase - static_cast<int64_t> (outputs) * outputStep);
    // Adding 1 and truncating gives the smallest count that leaves the input more than 13 samples
    // ahead after those outputs. For one output of a new 44100 to 48000 converter: 13 + 147 / 160
    // + 1 = 14.9, so 14.
    const double needed = std::max (0.0, (lanczosA + 1) - ahead / static_cast<double> (unit) + 1.0);
    return static_cast<int> (needed);
}

int RationalLanczosResampler::Produce (float* destination, int max)
{
    const auto& tables = KernelTables();
    const uint64_t threshold = static_cast<uint64_t> ((lanczosA + 1) * unit);
    int produced = 0;
    while (produced < max && static_cast<uint64_t> (inputPhase - outputPhase) > threshold)
    {
        const double d = writeIndex - static_cast<double> (inputPhase - outputPhase) / static_cast<double> (unit);
        const double e = std::floor (d);
        // The ring length is a power of two, so the mask also wraps negative positions: -9 becomes
        // 131063. Small indices then move to the second copy, or the window would start before the
        // ring.
        int i = static_cast<int> (static_cast<int64_t> (e) & (ringLength - 1));
        if (i < lanczosA + 1)
            i += ringLength;
        // The output is interpolated at d - 1. For d = 100.25, t is 0.75 * 8192 = 6144, and tap 11
        // weighs sample 99 at distance -0.25. A whole d gives row 8192.
        const double t = (e - d + 1.0) * kernelRows;
        const int row = static_cast<int> (t);
        const float f = static_cast<float> (t - row);
        const float* value = tables.values.data() + static_cast<size_t> (row) * taps;
        const float* slope = tables.slopes.data() + static_cast<size_t> (row) * taps;
        const float* window = ring.data() + (i - lanczosA);
        float y = 0.0f;
        for (int k = 0; k < taps; ++k)
            y += (value[k] + f * slope[k]) * window[k];
        destination[produced++] = y;
        outputPhase += outputStep;
    }
    return produced;
}

void RationalLanczosResampler::Rebase()
{
    inputPhase -= outputPhase;
    outputPhase = 0;
}

void RationalLanczosResampler::ClearRing()
{
    std::fill (ring.begin(), ring.end(), 0.0f);
}
