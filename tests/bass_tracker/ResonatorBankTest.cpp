/*
 * Checks the resonator bank against formulas worked out in double: first the pole radius, angle
 * and gain that SetBands derives from the centres or from a length table, then the band values
 * that Advance and ReadBands give. Each band is a weighted sum of three one-pole resonators and is
 * read as a real and imaginary pair. SetBands also clears the filter states, which the tests use
 * to start again from silence.
 */
#include "dsp/resonators/ResonatorBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
    constexpr double rate = 44100.0;

    std::vector<double> EvenCentres (int count, double first, double spacing)
    {
        std::vector<double> centres;
        for (int b = 0; b < count; ++b)
            centres.push_back (first + spacing * b);
        return centres;
    }

    // The pole's angle in radians per sample; times rate / 2 pi it is the resonator's frequency in
    // Hz.
    double Angle (const ResonatorBank& bank, int band, int resonator)
    {
        return std::atan2 ((double) bank.CoefficientImaginary (band, resonator), (double) bank.CoefficientReal (band, resonator));
    }

    // The pole's distance from zero sets the bandwidth: r = exp (-pi * width / rate), about
    // 0.99929 for 10 Hz at this rate.
    double Radius (const ResonatorBank& bank, int band, int resonator)
    {
        return std::hypot ((double) bank.CoefficientReal (band, resonator), (double) bank.CoefficientImaginary (band, resonator));
    }

    // The steady band value for cos(w n), from each resonator's one-pole response to e^(jwn) and e^(-jwn), computed
    // from the bank's own float coefficients in double.
    std::complex<double> SteadyBand (const ResonatorBank& bank, int band, double w, long n)
    {
        std::complex<double> sum;
        for (int j = 0; j < 3; ++j)
        {
            const std::complex<double> a (bank.CoefficientReal (band, j), bank.CoefficientImaginary (band, j));
            const std::complex<double> up = std::polar (1.0, w * (double) n) / (1.0 - a * std::polar (1.0, -w));
            const std::complex<double> down = std::polar (1.0, -w * (double) n) / (1.0 - a * std::polar (1.0, w));
            // The resonators are weighted -0.5, 1, -0.5, which adds up to zero, so far from the
            // band, where all three respond nearly alike, they cancel. The other 0.5 comes from
            // cos x = (e^(jx) + e^(-jx)) / 2.
            sum += (j == 1 ? 1.0 : -0.5) * 0.5 * (up + down);
        }
        // The whole scale is 4 / gain, with the gain taken from the bank itself.
        return sum * (2.0 / (0.5 * (double) bank.Gain (band)));
    }
}

// Centres 10 Hz apart: every band is 10 Hz wide, its three resonators sit a sixteenth of that apart, and the last
// band takes the spacing below it.
TEST (ResonatorBank, BandsFromEvenSpacing)
{
    const auto centres = EvenCentres (9, 100.0, 10.0);
    ResonatorBank bank (9);
    bank.SetBands (centres.data(), rate);
    EXPECT_EQ (bank.ResonatorsPerBand(), 3);
    EXPECT_EQ (bank.CentreResonator(), 1);

    const double r = std::exp (-std::numbers::pi * 10.0 / rate);
    for (int b = 0; b < 9; ++b)
    {
        SCOPED_TRACE (b);
        // With r = 0.999288 the gain is 1 / (32 * 0.000712), about 43.9.
        EXPECT_FLOAT_EQ (bank.Gain (b), (float) (1.0 / (32.0 * (1.0 - r))));
        for (int j = 0; j < 3; ++j)
        {
            EXPECT_NEAR (Radius (bank, b, j), r, 1e-7);
            const double hz = Angle (bank, b, j) * rate / (2.0 * std::numbers::pi);
            // Band 0 has its resonators at 99.375, 100 and 100.625 Hz. The tolerance leaves room
            // for coefficients held as floats.
            EXPECT_NEAR (hz, centres[(size_t) b] + 0.625 * (j - 1), 2e-3);
        }
    }
}

TEST (ResonatorBank, LengthTableSetsTheBandwidth)
{
    const auto centres = EvenCentres (5, 200.0, 37.0);
    // A length of 4410 samples means 44100 / 4410 = 10 Hz, although the centres lie 37 Hz apart.
    const std::vector<double> lengths (5, 4410.0);
    ResonatorBank bank (5);
    bank.SetLengths (lengths.data());
    bank.SetBands (centres.data(), rate);

    const double r = std::exp (-std::numbers::pi * 10.0 / rate);
    for (int b = 0; b < 5; ++b)
    {
        EXPECT_NEAR (Radius (bank, b, 0), r, 1e-7);
        // The outer two resonators are 2 * 10 / 16 = 1.25 Hz apart; a width taken from the spacing
        // would give 4.625 Hz.
        EXPECT_NEAR ((Angle (bank, b, 2) - Angle (bank, b, 0)) * rate / (2.0 * std::numbers::pi), 1.25, 2e-3);
    }
}

TEST (ResonatorBank, ReadingWritesOnlyTheBandsAndSettingBandsClearsStates)
{
    const auto centres = EvenCentres (6, 100.0, 10.0);
    ResonatorBank bank (6);
    bank.SetBands (centres.data(), rate);

    std::vector<float> out (20, -7.0f);
    // Ten bands are asked for but the bank has six, so 12 floats are written and the -7 marks
    // after them must survive.
    bank.ReadBands (out.data(), 10);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (out[(size_t) i], 0.0f) << i;
    for (int i = 12; i < 20; ++i)
        EXPECT_EQ (out[(size_t) i], -7.0f) << i;

    std::vector<float> tone (500);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float) std::sin (2.0 * std::numbers::pi * 120.0 * (double) i / rate);
    bank.Advance (tone.data(), (int) tone.size());
    bank.ReadBands (out.data(), 6);
    // Index 4 is the real part of band 2, whose centre of 120 Hz is the tone's frequency.
    EXPECT_NE (out[4], 0.0f);

    // Setting the same centres again must still clear the states, so the next read gives zeros.
    bank.SetBands (centres.data(), rate);
    bank.ReadBands (out.data(), 6);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (out[(size_t) i], 0.0f) << i;
}

// After a second of a steady cosine every band, in every lane of every group (39 bands leave a part group), holds
// the one-pole steady response, on a centre, between centres and far away.
TEST (ResonatorBank, SteadyResponseToSinusoids)
{
    const auto centres = EvenCentres (39, 80.0, 10.0);
    ResonatorBank bank (39);
    bank.SetBands (centres.data(), rate);

    for (const double hz : { 200.0, 205.0, 437.5 })
    {
        SCOPED_TRACE (hz);
        // Clears what the frequency before left in the resonators.
        bank.SetBands (centres.data(), rate);
        const double w = 2.0 * std::numbers::pi * hz / rate;
        // These 44160 samples let the start-up transient fall by r^44160, about 2e-14, so the
        // steady formula applies.
        const long samples = 345 * 128;
        std::vector<float> input (128);
        for (long start = 0; start < samples; start += 128)
        {
            for (long i = 0; i < 128; ++i)
                input[(size_t) i] = (float) std::cos (w * (double) (start + i));
            bank.Advance (input.data(), 128);
        }

        std::vector<float> out (78);
        bank.ReadBands (out.data(), 39);
        double peak = 0.0;
        // The largest band sets one absolute tolerance for all, as bands far from the tone are too
        // small for a relative one.
        for (int b = 0; b < 39; ++b)
            peak = std::max (peak, std::abs (SteadyBand (bank, b, w, samples - 1)));
        for (int b = 0; b < 39; ++b)
        {
            const auto expected = SteadyBand (bank, b, w, samples - 1);
            EXPECT_NEAR (out[(size_t) (2 * b)], expected.real(), 1e-3 * peak) << b;
            EXPECT_NEAR (out[(size_t) (2 * b + 1)], expected.imag(), 1e-3 * peak) << b;
        }
        // 200 Hz is band 12; 205 Hz gives 12.5, which lround takes away from zero to 13; 437.5 Hz
        // gives 35.75 and so band 36.
        const int nearest = (int) std::lround ((hz - 80.0) / 10.0);
        const auto expected = SteadyBand (bank, nearest, w, samples - 1);
        const std::complex<double> value (out[(size_t) (2 * nearest)], out[(size_t) (2 * nearest + 1)]);
        // Here the error is measured against the band's own size, a stricter check than the shared
        // tolerance above.
        EXPECT_LT (std::abs (value - expected), 1e-3 * std::abs (expected));
        EXPECT_GT (std::abs (value), 0.5 * peak);
    }
}
