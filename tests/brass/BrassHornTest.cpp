#include "BrassPlayer.h"

#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

// Every note of the horn's range, 35 to 77, sounds in tune at both rates.
TEST (FrenchHornVoice, PlaysItsRangeInTune)
{
    ExpectTheRangeInTune<HornPlayer> (35, 77);
}

// The hand from open to deep in the bell on a held mezzo-forte note: the brightness cutoff falls by 2.44 (the hand's
// factor (0.55 + 0.89)·1 + 1), the cavity's weight rises from 0.035 to 0.105 and the 680 Hz formant's gain from 0.73
// to 1.27, each settled within tens of milliseconds through the held note; the spectrum's centroid falls.
TEST (FrenchHornVoice, TheHandInTheBellCoversTheTone)
{
    const auto cutoff = [] (const HornPlayer& p) {
        return -std::log (1.0 - p.voice->brightnessCoef) * p.fs / (2.0 * std::numbers::pi);
    };
    HornPlayer open (48000.0), covered (48000.0);
    open.voice->handTarget = 0.0;
    covered.voice->handTarget = 0.0;
    const auto note = HornPlayer::Note (1, 60.0, 0.55);
    open.Play (note, open.Blocks (0.5));
    covered.Play (note, covered.Blocks (0.5));
    EXPECT_NEAR (covered.voice->cavityWeight, 0.035, 1e-9);
    EXPECT_NEAR (covered.voice->handFormantGain, 0.73, 1e-9);

    covered.voice->handTarget = 1.0;
    open.Play (note, open.Blocks (0.15));
    covered.Play (note, covered.Blocks (0.15));
    EXPECT_NEAR (cutoff (open) / cutoff (covered), 2.44, 0.03);
    EXPECT_NEAR (covered.voice->cavityWeight, 0.105, 0.002);
    EXPECT_NEAR (covered.voice->handFormantGain, 1.27, 0.015);

    open.Play (note, open.Blocks (0.5));
    covered.Play (note, covered.Blocks (0.5));
    const int window = 16384;
    EXPECT_LT (AudioMeasurement::SpectralCentroid (covered.At (0.8), window, 48000.0),
               0.85 * AudioMeasurement::SpectralCentroid (open.At (0.8), window, 48000.0));
    const double f0 = AudioMeasurement::YinF0 (covered.At (0.9), 4800, 48000.0, 50.0, 1200.0);
    EXPECT_NEAR (CentsFromNote (f0, 60.0), 0.0, 30.0);
}

// A swell from silence keeps rising across closely spaced notes; it starts again only from silence.
TEST (FrenchHornVoice, TheSwellContinuesAcrossCloseNotes)
{
    HornPlayer player (48000.0);
    auto note = HornPlayer::Note (1, 60.0);
    note.crescendo = 1.0;
    player.Play (note, player.Blocks (1.0));
    const double swelled = player.voice->breathRamp * player.voice->breathTarget;
    EXPECT_GT (swelled, 0.1);
    note.noteId = 2;
    note.pitch = 62.0;
    player.Play (note, player.Blocks (0.5));
    EXPECT_GT (player.voice->breathRamp * player.voice->breathTarget, swelled);
}

// Random notes, slurs, releases, hand and valve moves for twenty seconds at each rate: every sample finite and inside
// the clip.
TEST (FrenchHornVoice, RandomPlayingStaysFiniteAndBelowTheClip)
{
    PlayAtRandom<HornPlayer> (25.0, 85.0, 23, [] (auto& voice, double u) {
        if (u < 0.03)
            voice.handTarget = u / 0.03;
    });
}
