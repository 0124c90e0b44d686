/*
 * Feeds real input through decaying, rotating complex accumulators and combines each band's three
 * into one complex value. SetBands has to run before Advance has any effect, and a length table
 * counts only if it is set before SetBands. Advance carries the states from one call to the next,
 * so a stream may be split into blocks of differing sizes, and ReadBands looks at the states
 * without changing them.
 */
#include "dsp/resonators/ResonatorBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
    // Resonator blocks (one resonator of one group) advanced together: independent recurrences hide the latency of
    // each one's multiply-add chain.
    constexpr int32_t blocksPerPass = 2;

    // Four bands' real or imaginary parts in one vector register.
    typedef float Lanes __attribute__ ((vector_size (4 * sizeof (float))));
}

// Five bands make two groups and 2 * 3 * 2 * 4 = 48 floats. states takes its size from
// coefficients, so coefficients must stay declared before it.
ResonatorBank::ResonatorBank (int32_t bandCount)
    : bands (std::max (bandCount, 0)),
      groups ((bands + lanes - 1) / lanes),
      coefficients ((size_t) groups * maxResonators * 2 * lanes, 0.0f),
      states (coefficients.size(), 0.0f),
      gains ((size_t) bands, 0.0f)
{
}

void ResonatorBank::SetBands (const double* centres, double rate) noexcept
{
    resonators = 3;
    centre = 1;
    std::fill (coefficients.begin(), coefficients.end(), 0.0f);
    Clear();

    for (int32_t b = 0; b < bands; ++b)
    {
        double length;
        if (lengths != nullptr)
            length = lengths[b];
        else
        {
            // Centres of 100, 110 and 130 Hz at 48000 Hz give lengths 4800, 2400 and 2400, the
            // last band reusing the spacing below it.
            const int32_t lower = std::max (0, std::min (b, bands - 2));
            length = rate / std::abs (centres[lower + 1] - centres[lower]);
        }
        const double bandwidth = rate / length;
        // The pole radius reduces to exp(-pi / length), so longer bands decay more slowly. 1 / (1
        // - r) is a resonator's gain at its own frequency; at length 4800 the stored gain is about
        // 47.8.
        const double r = std::exp (-std::numbers::pi * bandwidth / rate);
        gains[(size_t) b] = (float) (2.0 * (1.0 / (1.0 - r)) * 0.125 * 0.125);

        for (int32_t j = 0; j < resonators; ++j)
        {
            // A band at 100 Hz with a bandwidth of 10 Hz gets resonators at 99.375, 100 and
            // 100.625 Hz.
            const double frequency = centres[b] + (j - (resonators - 1) * 0.5) * bandwidth * 0.5 * 0.125;
            const double omega = 2.0 * std::numbers::pi * frequency / rate;
            coefficients[Index (b, j, 0)] = (float) (r * std::cos (omega));
            coefficients[Index (b, j, 1)] = (float) (r * std::sin (omega));
        }
    }
}

void ResonatorBank::Clear() noexcept
{
    std::fill (states.begin(), states.end(), 0.0f);
}

void ResonatorBank::Advance (const float* input, int32_t count) noexcept
{
    if (resonators != maxResonators || count <= 0 || input == nullptr)
        return;

    const int32_t blocks = groups * maxResonators;
    // One group has three blocks, so it takes a full pass of two and a short pass of one. Each
    // pass runs through the whole input with its states in local variables and stores them only at
    // the end.
    for (int32_t first = 0; first < blocks; first += blocksPerPass)
    {
        const int32_t n = std::min (blocksPerPass, blocks - first);
        Lanes c[blocksPerPass] {}, s[blocksPerPass] {}, re[blocksPerPass] {}, im[blocksPerPass] {};
        for (int32_t k = 0; k < n; ++k)
        {
            const size_t at = (size_t) (first + k) * 2 * lanes;
            // memcpy asks no vector alignment of the float storage.
            std::memcpy (&c[k], &coefficients[at], sizeof (Lanes));
            std::memcpy (&s[k], &coefficients[at + lanes], sizeof (Lanes));
            std::memcpy (&re[k], &states[at], sizeof (Lanes));
            std::memcpy (&im[k], &states[at + lanes], sizeof (Lanes));
        }

        // A short pass computes unused blocks from zeros, which stay zero apart from the input and are not stored.
        for (int32_t i = 0; i < count; ++i)
        {
            const Lanes x = Lanes {} + input[i];
            for (int32_t k = 0; k < blocksPerPass; ++k)
            {
                // The new real part waits in r because the imaginary part still needs the old one.
                // The input is real, so x enters only here.
                const Lanes r = c[k] * re[k] - s[k] * im[k] + x;
                im[k] = s[k] * re[k] + c[k] * im[k];
                re[k] = r;
            }
        }

        for (int32_t k = 0; k < n; ++k)
        {
            const size_t at = (size_t) (first + k) * 2 * lanes;
            std::memcpy (&states[at], &re[k], sizeof (Lanes));
            std::memcpy (&states[at + lanes], &im[k], sizeof (Lanes));
        }
    }
}

void ResonatorBank::ReadBands (float* out, int32_t count) const noexcept
{
    const int32_t n = std::min (count, bands);
    for (int32_t b = 0; b < n; ++b)
    {
        float re = 0.0f;
        float im = 0.0f;
        for (int32_t j = 0; j < resonators; ++j)
        {
            // The weights 1 and -0.5 are a Hann window applied between neighbouring frequencies
            // instead of over time.
            const float w = j == centre ? 1.0f : -0.5f;
            re += w * states[Index (b, j, 0)];
            im += w * states[Index (b, j, 1)];
        }
        // This comes to 4 / gain, undoing the level that grows with the band's length.
        const auto scale = (float) (2.0 / (0.5 * (double) gains[(size_t) b]));
        out[2 * b] = re * scale;
        out[2 * b + 1] = im * scale;
    }
}

float ResonatorBank::CoefficientReal (int32_t band, int32_t resonator) const noexcept
{
    // Index checks no range, so band and resonator must exist. Band 5, resonator 1 has its real
    // part at (4 * 2 + 0) * 4 + 1 = 33 and its imaginary part at 37.
    return coefficients[Index (band, resonator, 0)];
}

float ResonatorBank::CoefficientImaginary (int32_t band, int32_t resonator) const noexcept
{
    return coefficients[Index (band, resonator, 1)];
}

float ResonatorBank::StateReal (int32_t band, int32_t resonator) const noexcept
{
    return states[Index (band, resonator, 0)];
}

float ResonatorBank::StateImaginary (int32_t band, int32_t resonator) const noexcept
{
    return states[Index (band, resonator, 1)];
}
