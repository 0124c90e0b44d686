/*
 * Precomputes the window, modulation functions, offset projections and note kernels for one sample
 * rate. The constructor fixes the sizes, lets BuildBasis fill the tables that do not depend on a
 * note, then fills the short and detuned kernels of each note and harmonic. BuildBasis works in a
 * strict order: the window defines the inner product, that shapes the smooth functions, these are
 * removed from the modulation functions, and the results are projected on.
 */
#include "tracker_engine/decision/ModulationKernelBank.h"

#include <cmath>

namespace decision73
{
    // Setting the lowest bit makes both lengths odd: 48000 Hz gives 481 and 217 taps, and 8 blocks
    // for 1924 samples. blockCount reads taps, so taps must stay declared before it.
    ModulationKernelBank::ModulationKernelBank (int rate)
        : sampleRate (rate),
          taps (static_cast<int32_t> (std::lround (0.04 * rate * 0.25)) | 1),
          shortTaps (static_cast<int32_t> (std::lround (rate * 0.018 * 0.25)) | 1),
          blockCount ((4 * taps + 255) / 256)
    {
        BuildBasis();

        for (int n = 0; n < kNotes; ++n)
        {
            const float f = NoteHz (kFirstNote + n);
            for (int h = 1; h <= kHarmonics; ++h)
            {
                auto& slot = notes[static_cast<size_t> (n)][static_cast<size_t> (h - 1)];
                const float frequency = f * static_cast<float> (h);
                FillDecimatedKernel (slot.shortKernel, shortTaps, frequency, rate);
                for (int c = 0; c < kDetunings; ++c)
                {
                    // Column 4 is the undetuned kernel; column 0 lies at -40 cents, a ratio of
                    // about 0.977.
                    const float ratio = std::exp2 (static_cast<float> (kCentsPerDetuning * (c - kDetunings / 2)) / 1200.0f);
                    FillDecimatedKernel (slot.detuned[static_cast<size_t> (c)], taps, ratio * frequency, rate);
                }
            }
        }
    }

    void ModulationKernelBank::BuildBasis()
    {
        const auto size = static_cast<size_t> (taps);
        window.resize (size);
        for (int l = 0; l < taps; ++l)
            window[static_cast<size_t> (l)] = HalfSampleHann (l, taps);
        rawBasis.assign (size, BasisRow {});
        basis.assign (size, BasisRow {});

        std::vector<double> position (size);
        // Tap midpoints on a scale from -0.5 to 0.5; an odd length puts the middle tap at 0.
        for (size_t l = 0; l < size; ++l)
            position[l] = (static_cast<double> (l) + 0.5) / static_cast<double> (taps) - 0.5;

        // The window weighs every product, so orthogonal here means orthogonal as seen through the
        // window.
        const auto inner = [this] (const std::vector<double>& a, const std::vector<double>& b)
        {
            double sum = 0.0;
            for (size_t l = 0; l < a.size(); ++l)
                sum += static_cast<double> (window[l]) * a[l] * b[l];
            return sum;
        };
        // Subtracts the full projection only if onto has unit norm, hence the normalising of each
        // smooth function before the next one uses it.
        const auto removeProjection = [&inner] (std::vector<double>& v, const std::vector<double>& onto)
        {
            const double amount = inner (v, onto);
            for (size_t l = 0; l < v.size(); ++l)
                v[l] -= amount * onto[l];
        };
        const auto normalise = [&inner] (std::vector<double>& v)
        {
            const double norm = std::sqrt (inner (v, v));
            for (double& value : v)
                value /= norm;
        };

        // Orthonormal constant, linear and quadratic functions under the window.
        std::array<std::vector<double>, 3> smooth { std::vector<double> (size, 1.0), position, position };
        for (size_t l = 0; l < size; ++l)
            smooth[2][l] = position[l] * position[l];
        // Gram-Schmidt in rising degree: the linear function loses its constant part, the
        // quadratic both its constant and linear parts.
        for (size_t p = 0; p < smooth.size(); ++p)
        {
            for (size_t q = 0; q < p; ++q)
                removeProjection (smooth[p], smooth[q]);
            normalise (smooth[p]);
        }

        std::vector<double> v (size);
        for (int m = 0; m < kFunctions; ++m)
        {
            // Functions 0 and 1 are the cosine and sine at the lower frequency, 2 and 3 those at
            // the higher.
            const double omega = m < 2 ? 10.053096771240234 : 18.84955644607544;
            for (size_t l = 0; l < size; ++l)
            {
                v[l] = m % 2 == 0 ? std::cos (omega * position[l]) : std::sin (omega * position[l]);
                rawBasis[l][static_cast<size_t> (m)] = static_cast<float> (v[l]);
            }
            // Removes only the smooth parts; the four functions are neither scaled to unit norm
            // nor made orthogonal to one another.
            for (const auto& p : smooth)
                removeProjection (v, p);
            for (size_t l = 0; l < size; ++l)
                basis[l][static_cast<size_t> (m)] = static_cast<float> (v[l]);
        }

        const auto rate = static_cast<float> (sampleRate);
        for (int d = 0; d < kOffsets; ++d)
        {
            auto& offset = offsets[static_cast<size_t> (d)];
            // Entries 0 to 24 run from -23 down to -119 Hz, entries 25 to 49 from +23 up to +119
            // Hz.
            offset.offsetHz = d < kOffsets / 2 ? -static_cast<float> (23 + 4 * d)
                                               : static_cast<float> (23 + 4 * (d - kOffsets / 2));
            offset.projections.fill ({});
            for (size_t l = 0; l < size; ++l)
            {
                // Tap l counts as 4l + 1 samples back, hence the minus sign: at +23 Hz and 48000
                // Hz, tap 100 has a phase of about -1.21 rad.
                const float phase = -kTwoPi * offset.offsetHz * static_cast<float> (4 * l + 1) / rate;
                const std::complex<float> u { window[l] * std::cos (phase), window[l] * std::sin (phase) };
                // The window is already in u and the basis is stored without it, so it enters each
                // projection once.
                for (size_t m = 0; m < kFunctions; ++m)
                    offset.projections[m] += basis[l][m] * u;
            }
            offset.energy = 0.0f;
            // std::norm is the squared magnitude, so this sums power over the four functions.
            for (const auto& projection : offset.projections)
                offset.energy += std::norm (projection);
        }
    }
}
