/*
 * Compares the measured magnitude of three biquad filters with the value their analog prototype
 * formula predicts. A case's parameters go both to a filter, which is run on an impulse and
 * measured, and to the formula, evaluated at the matching point on the imaginary axis. The
 * expected value never touches the filter's digital coefficients, so a slip in computing them
 * shows up as a difference in dB.
 */
#include "dsp/audiotools/Biquad.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

using namespace recursive_linear_filter;

namespace
{
    enum class Shape { lowShelf, peaking, highShelf };

    // The cookbook's analog prototypes, at the frequency the bilinear transform maps f to (f0 mapping to s = j).
    double CookbookDb (Shape shape, const BiquadParams& p, double f)
    {
        // Dividing by 40 makes a the square root of the linear gain: 12 dB gives a = 1.995, and a
        // * a = 3.98 is the full 12 dB.
        const double a = std::pow (10.0, p.gainDb / 40.0), q = p.quality;
        const std::complex<double> s (0.0, std::tan (std::numbers::pi * f / p.sampleRate)
                                               / std::tan (std::numbers::pi * p.frequency / p.sampleRate));
        std::complex<double> h;
        switch (shape)
        {
            case Shape::lowShelf:
                // At s = 0 this is a * a, the full gain, and for large s it tends to 1; the high
                // shelf below mirrors it.
                h = a * (s * s + std::sqrt (a) / q * s + a) / (a * s * s + std::sqrt (a) / q * s + 1.0);
                break;
            case Shape::peaking:
                h = (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0);
                break;
            case Shape::highShelf:
                h = a * (a * s * s + std::sqrt (a) / q * s + 1.0) / (s * s + std::sqrt (a) / q * s + a);
                break;
        }
        return AudioMeasurement::Db (std::abs (h));
    }

    std::vector<float> ImpulseResponse (Biquad& filter, int count)
    {
        // count must be at least 1. Process overwrites the impulse with the response in the same
        // buffer.
        std::vector<float> response (static_cast<size_t> (count), 0.0f);
        response[0] = 1.0f;
        filter.Process (response.data(), count);
        return response;
    }
}

TEST (CookbookBiquad, MagnitudeFollowsTheCookbook)
{
    struct Case
    {
        Shape shape;
        BiquadParams params;
    };
    const Case cases[] = {
        { Shape::lowShelf, { 48000.0, 150.0, 0.707, 12.0 } },
        { Shape::lowShelf, { 44100.0, 150.0, 0.707, -20.0 } },
        { Shape::lowShelf, { 48000.0, 2000.0, 1.5, 6.0 } },
        { Shape::peaking, { 48000.0, 425.0, 0.7, 15.0 } },
        { Shape::peaking, { 44100.0, 425.0, 1.5, -15.0 } },
        { Shape::peaking, { 48000.0, 5000.0, 4.0, 9.0 } },
        { Shape::highShelf, { 48000.0, 1800.0, 0.707, 10.0 } },
        { Shape::highShelf, { 44100.0, 1800.0, 0.707, -10.0 } },
        { Shape::highShelf, { 48000.0, 300.0, 2.0, -3.0 } },
    };
    // 65536 samples last 1.37 s at 48 kHz, long enough for the responses to die away before the
    // cut.
    const int count = 1 << 16;
    for (const auto& c : cases)
    {
        // New filters for each case, so no ringing carries over into the next response.
        LowShelf low;
        Peaking peak;
        HighShelf high;
        Biquad* filter = nullptr;
        switch (c.shape)
        {
            case Shape::lowShelf: low.SetParams (c.params); filter = &low; break;
            case Shape::peaking: peak.SetParams (c.params); filter = &peak; break;
            case Shape::highShelf: high.SetParams (c.params); filter = &high; break;
        }
        const auto response = ImpulseResponse (*filter, count);
        // At its own f0 a peaking filter shows its whole gain, a shelf half of it in dB: the 12 dB
        // shelf gives 6 dB.
        for (const double f : { 20.0, 80.0, c.params.frequency, 700.0, 3000.0, 9000.0, 18000.0 })
        {
            const double measured = AudioMeasurement::Db (
                std::abs (AudioMeasurement::FrequencyResponse (response.data(), count, f, c.params.sampleRate)));
            EXPECT_NEAR (measured, CookbookDb (c.shape, c.params, f), 0.01)
                << static_cast<int> (c.shape) << " f0 " << c.params.frequency << " gain " << c.params.gainDb
                << " at " << f << " Hz";
        }
    }
}
