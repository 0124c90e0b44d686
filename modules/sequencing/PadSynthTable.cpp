/*
 * Turns a harmonic list into a wavetable with one inverse real FFT. Build sums bands into the
 * magnitudes, gives each bin a seeded phase, transforms the half spectrum into the caller's table
 * and scales that in place. Each build overwrites the shared plan buffers and magnitudes, so
 * builds on one object must not overlap.
 */
#include "modules/sequencing/PadSynthTable.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

struct PadSynthTable::Plan
{
    Plan() : config (kiss_fftr_alloc (size, 1, nullptr, nullptr)), spectrum ((size_t) bins + 1) {}
    ~Plan() { kiss_fftr_free (config); }

    kiss_fftr_cfg config;
    std::vector<kiss_fft_cpx> spectrum;
};

PadSynthTable::PadSynthTable() : plan (std::make_unique<Plan>()), magnitudes ((size_t) bins) {}

PadSynthTable::~PadSynthTable() = default;

void PadSynthTable::Build (const PadHarmonic* begin, const PadHarmonic* end, float* table, double rate, float f,
                           float exponent, uint32_t seed)
{
    std::fill (magnitudes.begin(), magnitudes.end(), 0.0f);
    for (const PadHarmonic* h = begin; h != end; ++h)
    {
        // At ratio 1, 1200 cents gives (2 - 1) * f, a band as wide as f itself.
        const float bandwidth = (float) ((std::exp2 (h->bandwidthCents / 1200.0) - 1.0) * f
                                         * std::pow (h->ratio, exponent));
        const float relativeWidth = (float) (bandwidth / (2.0 * rate));
        const float relativeCentre = (float) (f * h->ratio / rate);
        // Written as a negation so that NaN is skipped along with zero, which would divide by zero
        // below.
        if (! (relativeWidth > 0.0f))
            continue;
        const int64_t lo = std::max<int64_t> (0, (int64_t) ((relativeCentre - 4.0f * relativeWidth) * size));
        const int64_t hi = std::min<int64_t> (bins, (int64_t) ((relativeCentre + 4.0f * relativeWidth) * size + 1.0f));
        for (int64_t i = lo; i < hi; ++i)
        {
            const float x = ((float) i / (float) size - relativeCentre) / relativeWidth;
            // Beyond e^-14.7 the band adds nothing a float can hold next to its centre.
            if (x * x > 14.71280603f)
                continue;
            // Dividing by the width keeps a band's sum steady: twice the width halves its peak.
            magnitudes[(size_t) i] += std::exp (-x * x) / relativeWidth * h->amplitude;
        }
    }

    auto& spectrum = plan->spectrum;
    std::minstd_rand phases (seed);
    // Empty bins draw a phase too, so bin i's phase depends on the seed alone, not on the
    // harmonics.
    for (int32_t i = 0; i < bins; ++i)
    {
        const float u = (float) (phases() - std::minstd_rand::min())
                        / (float) (std::minstd_rand::max() - std::minstd_rand::min() + 1);
        const float angle = 2.0f * std::numbers::pi_v<float> * u;
        spectrum[(size_t) i] = { magnitudes[(size_t) i] * std::cos (angle), magnitudes[(size_t) i] * std::sin (angle) };
    }
    spectrum[(size_t) bins] = { 0.0f, 0.0f };
    kiss_fftri (plan->config, spectrum.data(), table);

    float peak = 0.0f;
    for (int32_t i = 0; i < size; ++i)
        peak = std::max (peak, std::abs (table[i]));
    // The floor keeps an all-zero table at zero instead of dividing 0 by 0.
    const double divisor = 1.4142 * (peak < 1e-5f ? 1e-5 : (double) peak);
    for (int32_t i = 0; i < size; ++i)
        table[i] = (float) ((double) table[i] / divisor);
}
