/*
 * Checks the stage that shapes the baritone's radiated sound, first alone and then inside a
 * playing voice. Alone, it is fed a single impulse, so its output is the tap table itself and can
 * be compared with the table or with one hand-set tap. The body filters are measured from their
 * coefficients, without running samples. The last test uses SaxPlayer to see the stage switch on
 * and off with the saxophone.
 */
#include "instruments/reeds/SaxRadiation.h"
#include "instruments/reeds/SaxTables.h"
#include "tests/reeds/SaxPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>

using reeds::SaxRadiation;

namespace
{
    // The steady, unaccented controls of a baritone note on a table row at the soft level, where the taps take the
    // last phase's vector of that row and level alone.
    SaxRadiation::Controls Steady (int row)
    {
        // Pitch 36 is row 0 of the baritone tables, so row 10 is pitch 46, about 116.5 Hz. Ages of
        // 3 s put the note and its accent well past the attack.
        SaxRadiation::Controls c;
        c.pitch = 36.0 + row;
        c.f0 = 440.0 * std::exp2 ((c.pitch - 69.0) / 12.0);
        c.dynamic = 0.2;
        c.noteAge = c.accentAge = 3.0;
        c.accentStrength = 0.0;
        c.weight = 1.0;
        return c;
    }
}

TEST (SaxRadiation, TheImpulseResponseIsTheTapTableAtIntegerDelaysAt48kHz)
{
    const int row = 10;
    auto radiation = std::make_unique<SaxRadiation>();
    radiation->Prepare (48000.0);
    ASSERT_TRUE (radiation->integerDelays);
    radiation->Update (Steady (row));
    // With any edge gain the output would hold more than the taps, and the table alone would no
    // longer predict it.
    EXPECT_EQ (radiation->edgeGain, 0.0);

    // Skips whole rows of radiationVectors vectors, then takes vector 6 within the row.
    const int16_t* vector = reeds::saxTables::baritoneRadiation
                            + ((size_t) row * reeds::saxTables::radiationVectors + 6) * SaxRadiation::taps;
    std::vector<double> expected (600, 0.0);
    // Delays are stored in samples at 24 kHz, so they double at 48 kHz. The sum allows taps to
    // share a delay, and the 600 entries must reach past twice the longest one.
    for (int i = 0; i < SaxRadiation::soundTaps; ++i)
        expected[(size_t) (2 * SaxRadiation::tapDelays24k[i])] += vector[i] / 25679.0;
    for (int n = 0; n < (int) expected.size(); ++n)
    {
        // The flow is silent, so the body resonances ring with nothing; the reed's fall signal is 0.
        const double y = radiation->Process (0.0, n == 0 ? 1.0 : 0.0, 0.0);
        ASSERT_NEAR (y, expected[(size_t) n], 2e-7) << n;
    }
}

TEST (SaxRadiation, At44100HzTheTapsReadBetweenSamples)
{
    auto radiation = std::make_unique<SaxRadiation>();
    radiation->Prepare (44100.0);
    EXPECT_FALSE (radiation->integerDelays);
    // Tap 13 sits at 14 samples at 24 kHz: 25.725 at 44.1 kHz.
    EXPECT_EQ (radiation->delay[13], 25);
    EXPECT_NEAR (radiation->fraction[13], 0.725f, 1e-6f);
    // No Update runs in this test, so the gains and the note position come from these lines alone
    // and one tap is heard by itself.
    std::fill (std::begin (radiation->gain), std::end (radiation->gain), 0.0f);
    radiation->notePosition = 0.0;
    radiation->gain[13] = 1.0f;
    std::vector<double> response;
    for (int n = 0; n < 30; ++n)
        response.push_back (radiation->Process (0.0, n == 0 ? 1.0 : 0.0, 0.0));
    // The impulse is split between the two neighbouring samples: 1 - 0.725 at 25 and 0.725 at 26.
    EXPECT_NEAR (response[25], 0.275, 1e-6);
    EXPECT_NEAR (response[26], 0.725, 1e-6);
}

TEST (SaxRadiation, TheBodyBandPassesPeakAtTheirResonances)
{
    for (const double fs : { 44100.0, 48000.0 })
        for (int i = 0; i < 5; ++i)
        {
            auto filter = reeds::Biquad::BandPass (SaxRadiation::bodyFrequencies[i], SaxRadiation::bodyQ[i], fs);
            double best = 0.0, bestFrequency = 0.0;
            // Steps of 0.5 Hz keep the search finer than the tolerance of 1 Hz. A resonance
            // outside 1 to 12 kHz would not be found, so the range must grow with the table.
            for (double f = 1000.0; f < 12000.0; f += 0.5)
            {
                // This is one sample of delay on the unit circle, the inverse of the usual z, so
                // the b and a terms below multiply its powers directly.
                const auto z = std::polar (1.0, -2.0 * M_PI * f / fs);
                const double magnitude = std::abs ((filter.b0 + filter.b1 * z + filter.b2 * z * z)
                                                   / (1.0 + filter.a1 * z + filter.a2 * z * z));
                if (magnitude > best)
                {
                    best = magnitude;
                    bestFrequency = f;
                }
            }
            EXPECT_NEAR (bestFrequency, SaxRadiation::bodyFrequencies[i], 1.0) << fs;
            EXPECT_NEAR (best, 1.0, 1e-3) << fs;
        }
}

TEST (SaxRadiation, OnlyTheBaritoneRadiatesAndLeavingItClearsTheStage)
{
    SaxPlayer tenor (48000.0, reeds::SaxInstrument::tenor);
    tenor.Start (48.0);
    tenor.Render (tenor.Samples (0.3));
    EXPECT_FALSE (tenor.voice->radiation.Active());
    for (const float x : tenor.voice->radiation.soundRing)
        ASSERT_EQ (x, 0.0f);

    SaxPlayer baritone (48000.0, reeds::SaxInstrument::baritone);
    baritone.Start (48.0);
    baritone.Render (baritone.Samples (0.3));
    EXPECT_TRUE (baritone.voice->radiation.Active());
    // The voice is sounding, so this sets only the target. The 50 ms rendered next must bring the
    // weight to exactly 0, since that is when the stage clears its ring and returns its position
    // to -100.
    baritone.SetInstrument (reeds::SaxInstrument::tenor);
    baritone.Render (baritone.Samples (0.05));
    EXPECT_EQ (baritone.voice->baritoneWeight, 0.0);
    EXPECT_FALSE (baritone.voice->radiation.Active());
    EXPECT_EQ (baritone.voice->radiation.notePosition, -100.0);
    for (const float x : baritone.voice->radiation.soundRing)
        ASSERT_EQ (x, 0.0f);
}
