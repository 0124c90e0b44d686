#include "tests/support/pluck/PluckedString.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace
{
    constexpr uint32_t kLoopSize = 8192;
    constexpr int kDispersionStages = 4;

    double FrequencyOf (double pitch)
    {
        return 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0);
    }

    // Phase delay in samples of the first-order allpass (a + z^-1) / (1 + a z^-1) at w radians per sample.
    double AllpassDelay (double a, double w)
    {
        const std::complex<double> z = std::polar (1.0, -w);
        const auto response = (a + z) / (1.0 + a * z);
        double phase = -std::arg (response);
        if (phase < 0.0)
            phase += 2.0 * std::numbers::pi;
        return phase / w;
    }

    // A small, portable generator, so that a seed gives the same excitation everywhere.
    struct Random
    {
        uint32_t state;
        float NextBipolar() noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return static_cast<float> (state) / 2147483648.0f - 1.0f;
        }
    };
}

PluckedString::PluckedString (int rate) : sampleRate (rate), loop (kLoopSize, 0.0f), output (kLoopSize, 0.0f)
{
}

void PluckedString::Tune (double pitch)
{
    frequency = FrequencyOf (pitch);
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double period = sampleRate / frequency;

    // Stiffness: the dispersion stages delay low frequencies more than high ones, so the upper partials come sharp.
    // High notes have too short a loop for strong dispersion; it is eased until it takes at most half the period.
    double coefficient = -0.9 * std::clamp (settings.inharmonicity, 0.0, 1.0);
    while (coefficient != 0.0 && kDispersionStages * AllpassDelay (coefficient, w) > 0.5 * period)
        coefficient *= 0.9;
    dispersion = static_cast<float> (coefficient);
    const double dispersionDelay = dispersion == 0.0f ? 0.0 : kDispersionStages * AllpassDelay (dispersion, w);
    // The loss filter delays by half a sample; the tuning allpass takes the fraction between 0.1 and 1.1 samples.
    const double rest = period - 0.5 - dispersionDelay;
    delay = std::clamp (static_cast<int32_t> (std::floor (rest - 0.1)), 1, static_cast<int32_t> (kLoopSize) - 1);
    const double fraction = rest - delay;
    tuning = static_cast<float> (std::sin ((1.0 - fraction) * w / 2.0) / std::sin ((1.0 + fraction) * w / 2.0));
    loss = static_cast<float> (std::pow (10.0, -3.0 / (frequency * settings.decaySeconds)));
    velocityGain = static_cast<float> (0.5 / std::sin (w / 2.0));
    pickupDelay = settings.pickupPosition > 0.0
                      ? std::max (1, static_cast<int32_t> (std::lround (settings.pickupPosition * period)))
                      : 0;
}

void PluckedString::Pluck (double pitch, float velocity, const Settings& newSettings, uint32_t seed)
{
    settings = newSettings;
    Tune (pitch);

    // The string's shape at the moment the pick lets go: a triangle peaking at the picking point (harmonics falling
    // as 1/k^2, those with a node there missing), roughened by a little noise that the pick's brightness lets through.
    Random random { seed == 0 ? 0x9E3779B9u : seed };
    const auto length = static_cast<size_t> (delay);
    const double apex = std::clamp (settings.pickPosition, 0.02, 0.98) * static_cast<double> (length);
    const auto smoothing = static_cast<float> (std::clamp (settings.brightness, 0.05, 1.0));
    std::vector<float> excitation (length, 0.0f);
    float noise = 0.0f;
    float mean = 0.0f;
    for (size_t i = 0; i < length; ++i)
    {
        const double x = static_cast<double> (i) + 0.5;
        const double shape = x < apex ? x / apex : (static_cast<double> (length) - x) / (static_cast<double> (length) - apex);
        noise += smoothing * (random.NextBipolar() - noise);
        excitation[i] = static_cast<float> (shape) + 0.1f * smoothing * noise;
        mean += excitation[i] / static_cast<float> (length);
    }
    float peak = 1.0e-9f;
    for (auto& value : excitation)
    {
        value -= mean;
        peak = std::max (peak, std::abs (value));
    }

    const float amplitude = 0.5f * std::clamp (velocity, 0.0f, 1.0f) / peak;
    for (size_t i = 0; i < length; ++i)
        loop[(writeIndex + kLoopSize - static_cast<uint32_t> (length) + static_cast<uint32_t> (i)) % kLoopSize] =
            amplitude * excitation[i];
}

void PluckedString::SetPitch (double pitch)
{
    Tune (pitch);
}

void PluckedString::Damp (double decaySeconds)
{
    settings.decaySeconds = decaySeconds;
    loss = static_cast<float> (std::pow (10.0, -3.0 / (frequency * decaySeconds)));
}

float PluckedString::Next() noexcept
{
    const float delayed = loop[(writeIndex + kLoopSize - static_cast<uint32_t> (delay)) % kLoopSize];
    float value = loss * 0.5f * (delayed + lossState);
    lossState = delayed;

    if (dispersion != 0.0f)
        for (int stage = 0; stage < kDispersionStages; ++stage)
        {
            const float out = dispersion * value + dispersionIn[stage] - dispersion * dispersionOut[stage];
            dispersionIn[stage] = value;
            dispersionOut[stage] = out;
            value = out;
        }

    const float tuned = tuning * value + tuningIn - tuning * tuningOut;
    tuningIn = value;
    tuningOut = tuned;
    loop[writeIndex] = tuned;
    writeIndex = (writeIndex + 1) % kLoopSize;

    // The string's velocity, with the fundamental's gain of the difference taken out.
    const float moving = velocityGain * (delayed - lastDisplacement);
    lastDisplacement = delayed;
    if (pickupDelay == 0)
        return moving;
    output[outputIndex] = moving;
    const float heard = moving - output[(outputIndex + kLoopSize - static_cast<uint32_t> (pickupDelay)) % kLoopSize];
    outputIndex = (outputIndex + 1) % kLoopSize;
    return 0.5f * heard;
}
