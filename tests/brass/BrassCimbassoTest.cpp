#include "BrassPlayer.h"

#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

// Every note of the cimbasso's range, 28 to 60, sounds in tune at both rates.
TEST (CimbassoVoice, PlaysItsRangeInTune)
{
    ExpectTheRangeInTune<CimbassoPlayer> (28, 60);
}

namespace
{
    const uint8_t zeroTable[brass::cimbassoSpectrumRows][brass::cimbassoSpectrumRowBytes] {};

    double SignedByte (uint8_t b) { return (double) (int8_t) b; }
}

// The spectral update comes every 16·lround(0.003 fs / 16) samples: 128 at 44.1 kHz, 144 at 48 kHz. Note 60 uses the
// bands whose harmonics lie below 9600 Hz: 1 to 13 (32·f = 8.4 kHz; 45·f = 11.8 kHz is not).
TEST (CimbassoBody, UpdatePeriodAndBandsInUse)
{
    brass::CimbassoBody body;
    body.Prepare (44100.0);
    EXPECT_EQ (body.updatePeriod, 128);
    body.Prepare (48000.0);
    EXPECT_EQ (body.updatePeriod, 144);
    body.Update (NoteFrequency (60.0), 0.6);
    EXPECT_EQ (body.activeBands, 13);
}

// With a table of zeros the body passes the sound through bit for bit.
TEST (CimbassoBody, AZeroTablePassesTheSoundThrough)
{
    brass::CimbassoBody body;
    body.table = zeroTable;
    body.Prepare (48000.0);
    uint32_t seed = 99;
    for (int i = 0; i < 48000; ++i)
    {
        if (i % 16 == 0)
            body.Control (0.5 + 0.4 * std::sin (i * 1e-4), 12, NoteFrequency (40.0 + 0.01 * (i % 700)));
        seed = seed * 1664525u + 1013904223u;
        const double x = (double) (int32_t) seed / 2147483648.0;
        ASSERT_EQ (body.Process (x), x) << i;
    }
}

// A held note rendered with the generated table and with a zero table differs only by the body: each harmonic's level
// against the plain render is the band cascade's response there, each band a bell of peak A² = 10^(gain/20) and
// width k/A on its harmonic, (s² + (k/A)·A²·s + 1) / (s² + (k/A)·s + 1) at the warped frequency, times the overall
// gain.
TEST (CimbassoVoice, TheBodyShapesEachHarmonicAsItsBandsDo)
{
    const double fs = 48000.0;
    CimbassoPlayer shaped (fs), plain (fs);
    plain.voice->body.table = zeroTable;
    const auto note = CimbassoPlayer::Note (1, 40.0, 0.6);
    shaped.Play (note, shaped.Blocks (1.0));
    plain.Play (note, plain.Blocks (1.0));

    const auto& body = shaped.voice->body;
    const int count = 16384;
    const double f0 = AudioMeasurement::YinF0 (plain.At (0.6), 4800, fs, 40.0, 400.0);
    const auto withBody = AudioMeasurement::HarmonicLevels (shaped.At (0.6), count, f0, fs, 12);
    const auto without = AudioMeasurement::HarmonicLevels (plain.At (0.6), count, f0, fs, 12);

    const double limit = std::min (0.43 * fs, 9600.0), fadeStart = std::min (0.35 * fs, 7500.0);
    int checked = 0;
    for (int h = 1; h <= 12; ++h)
    {
        if (without[(size_t) h - 1] < 1e-4)
            continue;
        const double fh = h * f0;
        std::complex<double> response = std::pow (10.0, body.bandGain[16] / 20.0);
        for (int i = 0; i < 16; ++i)
        {
            const double fb = body.frequency * brass::CimbassoBody::multiples[i];
            if (fb >= limit)
                break;
            const double fade = std::min ((limit - fb) / (limit - fadeStart), 1.0);
            const double a = std::pow (10.0, fade * body.bandGain[i] / 40.0);
            const double k = brass::CimbassoBody::widths[i] / brass::CimbassoBody::multiples[i] / a;
            const std::complex<double> s (0.0, std::tan (std::numbers::pi * fh / fs) / std::tan (std::numbers::pi * fb / fs));
            response *= (s * s + k * a * a * s + 1.0) / (s * s + k * s + 1.0);
        }
        SCOPED_TRACE (h);
        EXPECT_NEAR (20.0 * std::log10 (withBody[(size_t) h - 1] / without[(size_t) h - 1]),
                     20.0 * std::log10 (std::abs (response)), 0.5);
        ++checked;
    }
    EXPECT_GE (checked, 8);
    // Held, the gains are the sustain spectrum's: the bands on harmonics 1 and 2 near their table values (the row and
    // dynamics blends of note 40 at breath 0.6 make them so within a few decibels).
    const uint8_t* block = body.table[12] + brass::cimbassoSpectrumBlockBytes;
    EXPECT_NEAR (body.bandGain[0], 0.5 * SignedByte (block[34]), 3.0);
}

// Over the first 100 ms a hard attack's spectrum is brighter than a soft one's: the same render with the body's hard
// weight at 1 against 0 has its centroid higher.
TEST (CimbassoVoice, HardAttacksAreBrighterThanSoftOnes)
{
    const double fs = 48000.0;
    CimbassoPlayer hard (fs), soft (fs);
    const auto note = CimbassoPlayer::Note (1, 45.0, 0.6);
    float x[16];
    for (auto* p : { &hard, &soft })
    {
        p->voice->RenderBlock (p->tracker, x, 16, note);
        p->voice->body.hardAttack = p == &hard ? 1.0 : 0.0;
        p->voice->body.fresh = 1;
        p->voice->body.countdown = 0;
        p->Play (note, p->Blocks (0.1));
    }
    EXPECT_GT (AudioMeasurement::SpectralCentroid (hard.At (0.0), 4096, fs),
               1.1 * AudioMeasurement::SpectralCentroid (soft.At (0.0), 4096, fs));
}

// A tongued start is flat by the table's bend for its breath and attack, which fades between 0.095 and 0.2 s; a slur
// gets none and lets the attack's clock run on.
TEST (CimbassoVoice, AttacksStartFlatBySomeCentsAndSlursDoNot)
{
    const double fs = 48000.0;
    CimbassoPlayer player (fs);
    auto note = CimbassoPlayer::Note (1, 40.0, 0.7);
    player.Play (note, player.Blocks (0.08));
    const auto& body = player.voice->body;
    const double u = (0.7 - 0.6) / 0.28;
    const double l = (0.78 * note.strike + 0.22) * note.tongue;
    const double hardness = std::clamp (2.0 * (l - 0.4), 0.0, 1.0);
    const auto bend = [&] (int block) {
        const uint8_t* p = body.table[12] + brass::cimbassoSpectrumBlockBytes * block;
        return SignedByte (p[52]) + (SignedByte (p[53]) - SignedByte (p[52])) * hardness;
    };
    const double expected = (bend (1) + (bend (2) - bend (1)) * u) * 0.01;
    ASSERT_LT (expected, -0.1);
    EXPECT_NEAR (body.attackBend, expected, 0.01);
    EXPECT_NEAR (player.voice->lastPitch - 40.0, expected, 0.06);
    player.Play (note, player.Blocks (0.14));
    EXPECT_LT (std::abs (body.attackBend), 0.05 * std::abs (expected));

    player.Play (note, player.Blocks (0.2));
    const double clock = body.attackClock;
    auto slur = CimbassoPlayer::Note (2, 42.0, 0.7);
    slur.legato = true;
    for (int b = 0; b < player.Blocks (0.2); ++b)
    {
        player.Block (slur);
        ASSERT_LE (std::abs (body.attackBend), 1e-5);
    }
    EXPECT_GT (body.attackClock, clock);
}

TEST (CimbassoVoice, RandomPlayingStaysFiniteAndBelowTheClip)
{
    PlayAtRandom<CimbassoPlayer> (22.0, 66.0, 37, [] (auto&, double) {});
}
