/*
 * Makes backgrounds and adjusts levels on plain sample vectors. Both generators build their signal
 * at an arbitrary scale and let one shared helper bring it to the requested RMS, so filter gains
 * and harmonic weights shape only the spectrum. Mixing and peak scaling change the caller's vector
 * in place; scaling multiplies whatever has already been mixed in, so the order of the two decides
 * how loud a background ends up.
 */
#include "tests/support/pluck/NoiseBeds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    void ScaleToRms (std::vector<float>& samples, double levelDb)
    {
        double sum = 0.0;
        for (const float value : samples)
            sum += static_cast<double> (value) * value;
        // Empty or silent input stays as it is, which also keeps the divisions below away from
        // zero.
        if (samples.empty() || sum <= 0.0)
            return;
        const double rms = std::sqrt (sum / static_cast<double> (samples.size()));
        // For -20 dB the target is 0.1, so samples with an RMS of 0.5 are multiplied by 0.2.
        const auto gain = static_cast<float> (std::pow (10.0, levelDb / 20.0) / rms);
        for (auto& value : samples)
            value *= gain;
    }
}

namespace NoiseBeds
{
    std::vector<float> PinkNoise (int sampleRate, double seconds, double levelDb, uint32_t seed)
    {
        std::vector<float> samples (static_cast<size_t> (std::ceil (seconds * sampleRate)));
        // The xorshift steps below can never leave a state of zero, so seed 0 is replaced by a
        // fixed non-zero one.
        uint32_t state = seed == 0 ? 0x2545F491u : seed;
        // Paul Kellet's economy filter over white noise.
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        for (auto& value : samples)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Maps the 32-bit state to the range -1 to 1; 0x80000000 gives 0.
            const double white = static_cast<double> (state) / 2147483648.0 - 1.0;
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            value = static_cast<float> (b0 + b1 + b2 + white * 0.1848);
        }
        ScaleToRms (samples, levelDb);
        return samples;
    }

    std::vector<float> MainsHum (int sampleRate, double seconds, double levelDb, double mainsHz)
    {
        constexpr double amplitudes[] = { 1.0, 0.5, 0.7, 0.25, 0.12 };
        std::vector<float> samples (static_cast<size_t> (std::ceil (seconds * sampleRate)));
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const double t = static_cast<double> (i) / sampleRate;
            double value = 0.0;
            for (size_t k = 0; k < std::size (amplitudes); ++k)
                value += amplitudes[k] * std::sin (2.0 * std::numbers::pi * mainsHz * static_cast<double> (k + 1) * t);
            samples[i] = static_cast<float> (value);
        }
        ScaleToRms (samples, levelDb);
        return samples;
    }

    void Mix (std::vector<float>& target, const std::vector<float>& source)
    {
        const size_t common = std::min (target.size(), source.size());
        for (size_t i = 0; i < common; ++i)
            target[i] += source[i];
    }

    void NormalisePeak (std::vector<float>& samples, double levelDb)
    {
        float peak = 0.0f;
        for (const float value : samples)
            peak = std::max (peak, std::abs (value));
        if (peak <= 0.0f)
            return;
        // -6 dB is a factor of about 0.5, so a peak of 0.25 gives a gain of about 2.
        const auto gain = static_cast<float> (std::pow (10.0, levelDb / 20.0)) / peak;
        for (auto& value : samples)
            value *= gain;
    }
}
