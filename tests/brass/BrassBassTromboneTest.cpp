#include "BrassPlayer.h"

#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>

// Every note of the bass trombone's range, 22 to 70, the pedals and the rotor notes among them, sounds in tune at both
// rates.
TEST (BassTromboneVoice, PlaysItsRangeInTune)
{
    ExpectTheRangeInTune<BassTrombonePlayer> (22, 70);
}

namespace
{
    // A fresh note at pitch, then count blocks of it.
    BassTrombonePlayer Fresh (double pitch, double seconds, double fs = 48000.0)
    {
        BassTrombonePlayer player (fs);
        player.Play (BassTrombonePlayer::Note (1, pitch), player.Blocks (seconds));
        return player;
    }

    // Slurs from the note held to pitch, one sample a block until the partial changed; returns the pitch the bore
    // switched at: the slur's pitch less what is left of the glide, at most 6 semitones.
    double SlurUntilThePartialChanges (BassTrombonePlayer& player, double pitch)
    {
        auto slur = BassTrombonePlayer::Note (2, pitch);
        slur.legato = true;
        const int32_t from = player.voice->partial;
        double before = player.voice->pitch;
        float x[1];
        for (int i = 0; i < 48000 && player.voice->partial == from; ++i)
        {
            before = player.voice->pitch;
            player.voice->RenderBlock (player.tracker, x, 1, slur);
        }
        return pitch - std::clamp (pitch - before, -6.0, 6.0);
    }
}

// The plan of partial and rotors that a fresh note gets through the voice, and what a slur keeps.
TEST (BassTromboneVoice, PlansPartialAndRotors)
{
    struct Case
    {
        double pitch;
        int32_t partial;
        uint32_t mask;
    };
    for (const Case c : { Case { 34.0, 1, 0u }, Case { 26.0, 1, 3u }, Case { 22.0, 1, 3u }, Case { 38.0, 2, 3u },
                          Case { 41.0, 2, 1u }, Case { 42.0, 2, 2u }, Case { 43.0, 2, 0u }, Case { 67.0, 8, 0u },
                          Case { 70.6, 8, 0u } })
    {
        SCOPED_TRACE (c.pitch);
        const auto player = Fresh (c.pitch, 0.05);
        EXPECT_EQ (player.voice->partial, c.partial);
        EXPECT_EQ (player.voice->bass.rotors.targetMask, c.mask);
        EXPECT_EQ (player.voice->bass.pedalFlag, c.partial == 1 ? 1.0 : 0.0);
    }
    // Both rotors lower by exactly a minor sixth.
    EXPECT_NEAR (brass::RotorValves::LengthFactor (1.0, 1.0), std::exp2 (8.0 / 12.0), 1e-9);

    // 46 to 41 slurred: the slide reaches 2·2^(-7/12) - 1 = 0.335, so partial 2 stays open; to 39 it does not, and the
    // F rotor moves in.
    auto player = Fresh (46.0, 0.3);
    auto slur = BassTrombonePlayer::Note (2, 41.0);
    slur.legato = true;
    player.Play (slur, 4);
    EXPECT_EQ (player.voice->targetPartial, 2);
    EXPECT_EQ (player.voice->bass.rotors.targetMask, 0u);
    auto further = Fresh (46.0, 0.3);
    slur.pitch = 39.0;
    further.Block (slur);
    EXPECT_EQ (further.voice->bass.rotors.targetMask, 1u);
    EXPECT_EQ (further.voice->bass.rotors.moving, 1);
    further.Play (slur, further.Blocks (0.05));
    EXPECT_EQ (further.voice->bass.rotors.valveF, 1.0);
}

// Into the pedal the partials cross over max(2 periods, 7 ms) of the new note; out of it
// over max(1.25 periods, 7 ms).
TEST (BassTromboneVoice, PedalCrossfadesFollowThePeriodOfTheNote)
{
    const double fs = 48000.0;
    auto player = Fresh (40.0, 0.3);
    const double into = SlurUntilThePartialChanges (player, 31.0);
    ASSERT_EQ (player.voice->partial, 1);
    const double inSeconds = std::max (2.0 / NoteFrequency (into), 0.007);
    EXPECT_NEAR (player.voice->impedanceFadeLength, inSeconds * fs, 1e-6);
    EXPECT_NEAR (player.voice->crossfadeStep, 1.0 / (std::max (1.5 * inSeconds, 0.01) * fs), 1e-12);

    player.Play (BassTrombonePlayer::Note (2, 31.0), player.Blocks (0.3));
    const double outOf = SlurUntilThePartialChanges (player, 46.0);
    ASSERT_EQ (player.voice->partial, 2);
    const double outSeconds = std::max (1.25 / NoteFrequency (outOf), 0.007);
    EXPECT_NEAR (player.voice->impedanceFadeLength, outSeconds * fs, 1e-6);

    // Between two partials above the pedal the crossfade keeps its 7 ms.
    player.Play (BassTrombonePlayer::Note (2, 46.0), player.Blocks (0.3));
    SlurUntilThePartialChanges (player, 58.0);
    EXPECT_NEAR (player.voice->impedanceFadeLength, 0.007 * fs, 1e-6);
}

// The stages' weights in their plain cases: above 196 Hz the lip opening is its displacement above the soft
// threshold, unsaturated; below 60 Hz the sub weight grows as (0.75 t + 0.25) t; the pedal's lip force grows with
// 9 ms on entering partial 1 and is absent above it; the brassiness delay stays inside (0.04, 1.96) of its base.
TEST (BassTromboneVoice, StageWeights)
{
    const auto high = Fresh (58.0, 0.3);
    const auto& b = high.voice->bass;
    EXPECT_EQ (b.lowWeight, 0.0);
    EXPECT_EQ (b.openingGain, 1.0);
    EXPECT_EQ (b.openingOffset, 0.0);
    EXPECT_EQ (b.saturation, 0.0);
    EXPECT_EQ (b.pedalFast, 0.0);
    EXPECT_EQ (b.pedalLipGain, 0.0);

    const auto low = Fresh (30.0, 0.3);
    const double f = NoteFrequency (low.voice->lastPitch);
    const double t = (60.0 - f) / 30.0;
    EXPECT_NEAR (low.voice->bass.sub, (0.75 * t + 0.25) * t, 1e-12);
    EXPECT_EQ (low.voice->bass.pedalFast, 1.0);

    auto entering = Fresh (40.0, 0.3);
    SlurUntilThePartialChanges (entering, 31.0);
    entering.Play (BassTrombonePlayer::Note (2, 31.0), entering.Blocks (0.009) - 1);
    EXPECT_NEAR (entering.voice->bass.pedalFast, 1.0 - std::exp (-1.0), 0.06);

    BassTrombonePlayer random (48000.0);
    for (int b = 0; b < random.Blocks (4.0); ++b)
    {
        auto note = BassTrombonePlayer::Note ((uint64_t) (1 + b / 60), 24.0 + (b / 60) % 46, 0.2 + 0.1 * (b % 9));
        note.embouchure = 0.1 * (b % 11);
        random.Block (note);
        const auto& s = random.voice->bass;
        ASSERT_GT (s.delayLength, 0.04 * s.baseDelay);
        ASSERT_LT (s.delayLength, 1.96 * s.baseDelay);
    }
}

// A tongued start from silence without a pick puffs no air, the transient carries it; after release the breath falls
// with 36 ms.
TEST (BassTromboneVoice, TonguedStartsPuffNoAirAndTheBreathFallsAfterRelease)
{
    BassTrombonePlayer player (48000.0);
    auto note = BassTrombonePlayer::Note (1, 46.0);
    note.strike = 1.0;
    note.tongue = 1.0;
    for (int b = 0; b < player.Blocks (0.4); ++b)
    {
        player.Block (note);
        ASSERT_EQ (player.voice->airLevel, 0.0);
    }
    const double held = player.voice->breathLevel;
    player.Play (BassTrombonePlayer::Note (0, 46.0), 1);
    player.Play (BassTrombonePlayer::Note (0, 46.0), 14);
    const double seconds = 15.0 * 128.0 / 48000.0;
    EXPECT_NEAR (player.voice->breathLevel / held, std::exp (-seconds / 0.036), 0.01);
}

// A slur across a rotor change bends the bore's intonation by at most 14 cents while the rotors travel, read from
// the spacing of its partials (the bell's delay is half a partial's period in periods of the note) against the
// slide's own intonation; the note settles in tune.
TEST (BassTromboneVoice, ASlurAcrossARotorChangeBendsLittle)
{
    auto player = Fresh (46.0, 0.4);
    auto slur = BassTrombonePlayer::Note (2, 39.0);
    slur.legato = true;
    float x[16];
    double largest = 0.0;
    for (int i = 0; i < 600; ++i)
    {
        player.voice->RenderBlock (player.tracker, x, 16, slur);
        const auto& v = *player.voice;
        const int32_t k = v.partial;
        const double spacingCents = -1200.0 * std::log2 (2.0 * v.bellDelay * 0.985 / k);
        const double slide = -0.18 * std::max (12.0 * std::log2 ((double) k) + 34.0 - v.pitch, 0.0) + 1.4 * (k - 4)
                             + (k == 1 ? -5.5 : -9.5);
        largest = std::max (largest, std::abs (spacingCents - slide));
    }
    EXPECT_GT (largest, 1.0);
    EXPECT_LE (largest, 14.05);
    player.output.clear();
    player.Play (slur, player.Blocks (0.4));
    const double f0 = AudioMeasurement::YinF0 (player.At (0.2), 4800, 48000.0, 40.0, 400.0);
    EXPECT_NEAR (CentsFromNote (f0, 39.0), 0.0, 30.0);
}

TEST (BassTromboneVoice, RandomPlayingStaysFiniteAndBelowTheClip)
{
    PlayAtRandom<BassTrombonePlayer> (18.0, 75.0, 29, [] (auto&, double) {});
}
