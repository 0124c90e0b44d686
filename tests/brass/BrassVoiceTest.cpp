/*
 * Drives a brass voice directly, sample by sample with Tick or block by block with RenderBlock,
 * and checks both its output and the state it leaves behind. Every block carries a note; noteId 0
 * means none, which releases a sounding voice. Tests of partial changes write the target fields by
 * hand and zero controlCountdown, so that the next Tick runs the control step. The last two feed
 * decaying or broken input and look for subnormal, non-finite or too loud results.
 */
#include "tests/brass/BrassPlayer.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <random>
#include <xmmintrin.h>

namespace
{
    // A fresh note at 46 on partial 2, held long enough for the partial to be idle again.
    BrassPlayer SettledOnPartialTwo()
    {
        BrassPlayer player (48000);
        player.Play (BrassPlayer::Note (1, 46.0), player.Blocks (0.2));
        return player;
    }

    // Exact zero classifies as FP_ZERO, so a level that has reached 0 passes and only the tiny
    // values next to it count.
    bool Subnormal (double x) { return std::fpclassify (x) == FP_SUBNORMAL; }
}

TEST (BrassVoiceTick, AnInactiveVoiceReturnsExactlyZeroAndKeepsItsNoise)
{
    BrassPlayer player (44100);
    auto& voice = *player.voice;
    const uint32_t seed = voice.noiseSeed;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (voice.Tick(), 0.0f);
    EXPECT_EQ (voice.noiseSeed, seed);
    EXPECT_FALSE (voice.IsActive());

    // noteId 0 on an idle voice changes nothing but the tracker.
    player.Play (BrassPlayer::Note (0, 50.0), 4);
    EXPECT_FALSE (voice.IsActive());
    EXPECT_EQ (voice.noiseSeed, seed);
    for (const float x : player.output)
        ASSERT_EQ (x, 0.0f);
}

TEST (BrassVoiceTick, AReleaseLastsExactlyOneHundredFortyMilliseconds)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        BrassPlayer player (fs);
        player.Play (BrassPlayer::Note (3, 52.0), player.Blocks (0.3));
        float sample = 0.0f;
        player.voice->RenderBlock (player.tracker, &sample, 1, BrassPlayer::Note (0, 52.0));
        // The one-sample block above already rendered the first release sample, so counting starts
        // at 1. The expected totals are 6174, 6720 and 13440; the cap of 100000 lies well above
        // them and ends the loop if the voice never goes idle.
        int sounding = 1;
        while (player.voice->IsActive() && sounding < 100000)
        {
            player.voice->Tick();
            ++sounding;
        }
        EXPECT_EQ (sounding, (int) (0.14 * fs)) << fs;
    }
}

TEST (BrassVoiceTick, ChangingFromPartialTwoToFourKeepsTheModesThatShareAFrequency)
{
    auto player = SettledOnPartialTwo();
    auto& voice = *player.voice;
    ASSERT_EQ (voice.partial, 2);
    const auto before = voice.modeBank;
    voice.targetPartial = 4;
    // Nine semitones is beyond the 8 at which a partial change no longer waits, so a single Tick
    // makes it.
    voice.targetPitch = voice.pitch + 9.0;
    voice.controlCountdown = 0;
    voice.Tick();
    ASSERT_EQ (voice.partial, 4);
    // After the sample the remapped y1 has moved into y2.
    for (int i = 1; i <= 16; ++i)
    {
        // New modes 4, 8, 12 and 16 take over old modes 2, 4, 6 and 8; the rest, mode 2 among
        // them, start from zero.
        const double expected = i % 4 == 0 ? before.modes[i / 2 - 1].y1 : 0.0;
        EXPECT_EQ (voice.modeBank.modes[i - 1].y2, expected) << "mode " << i;
    }
}

TEST (BrassVoiceTick, APendingPartialChangeWaitsForTheGlideOrEighteenMilliseconds)
{
    const double fs = 48000.0;
    // Share of the remaining distance covered in one 16-sample control step with a 7 ms time
    // constant: 16 / 336 gives about 0.0465.
    const double glide = 1.0 - std::exp (-16.0 / (0.007 * fs));
    struct Case
    {
        double distance;
        int expectedTick;
    };
    // Within 0.3 semitone: at once. Beyond 8: at once, the held pitch 6 semitones from the target. 3 semitones: the
    // first tick after the glide has come within 0.3, or the tick at which the wait reaches 18 ms.
    const int glideTicks = (int) std::ceil (std::log (0.1) / std::log (1.0 - glide)) + 1;
    // The wait is about 54 ticks. After n steps the glide leaves 3 * 0.9535^n semitones, which
    // falls below 0.3 at n = 49; the check comes before the step, so tick 50 sees it and the glide
    // wins.
    const int waitTicks = (int) std::ceil (0.018 * fs / 16.0);
    const Case cases[] { { 0.2, 1 }, { 9.0, 1 }, { 3.0, std::min (glideTicks, waitTicks) } };
    for (const auto& c : cases)
    {
        auto player = SettledOnPartialTwo();
        auto& voice = *player.voice;
        const double target = voice.pitch + c.distance;
        voice.targetPartial = 3;
        voice.targetPitch = target;
        voice.controlCountdown = 0;
        int tick = 0;
        for (int i = 0; i < 48000 && voice.partial != 3; ++i)
        {
            if (voice.controlCountdown <= 0)
                ++tick;
            voice.Tick();
        }
        EXPECT_EQ (tick, c.expectedTick) << c.distance;
        if (c.distance > 8.0)
        {
            // The jump to 6 semitones below and one glide step happen in the same tick, leaving
            // about 5.72 semitones to go.
            EXPECT_NEAR (voice.pitch, target - 6.0 + 6.0 * glide, 1e-9);
        }
    }
}

TEST (BrassVoiceTick, LongSilenceAfterPlayingLeavesNoSubnormalState)
{
    unsigned int mxcsr = _mm_getcsr();
    // Clears flush-to-zero (0x8000) and denormals-are-zero (0x0040). With them set the processor
    // could turn subnormals into zeros by itself and hide what the voice does.
    _mm_setcsr (mxcsr & ~0x8040u);
    BrassPlayer player (48000);
    std::vector<float> pluck (128, 0.0f);
    std::vector<float> silence (128, 0.0f);
    for (int i = 0; i < 128; ++i)
        pluck[(size_t) i] = (float) (0.5 * std::exp (-i / 20.0) * std::sin (i * 0.3));
    auto note = BrassPlayer::Note (5, 50.0);
    note.pickAttack = 1.0;
    note.monoIn = pluck.data();
    player.Block (note);
    note.monoIn = silence.data();
    player.Play (note, player.Blocks (0.5));
    note.noteId = 0;
    // The levels pass through the subnormal range, if they do, somewhere in the silence: look after every block.
    int subnormalBlocks = 0;
    for (int b = 0; b < player.Blocks (30.0); ++b)
    {
        player.Block (note);
        const auto& t = player.tracker;
        const auto& v = *player.voice;
        for (const double x : { t.mixFast, t.mixSlow, t.ownFast, t.ownSlow, t.inputFast, t.inputSlow, v.airLevel,
                                v.airLow, v.airHigh, v.tongueClosure, v.mouthStop })
            subnormalBlocks += Subnormal (x) ? 1 : 0;
    }
    _mm_setcsr (mxcsr);
    EXPECT_EQ (subnormalBlocks, 0);
}

TEST (BrassVoiceTick, SixtySecondsOfRandomNotesAndGarbageInputStayFiniteAndBelowTheClip)
{
    std::mt19937 random (2024);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    BrassPlayer player (44100);
    StringBuffer plane;
    plane.rate = 44100;
    plane.count = 128;
    float mono[128];
    uint64_t id = 0;
    double worst = 0.0;
    for (int b = 0; b < player.Blocks (60.0); ++b)
    {
        brass::BrassNoteInput note;
        // Every 40 blocks, about 116 ms, the note ends with a chance of one in five, or the id
        // rises by 1 or 2. After a 0 the ids start again from 1 or 2, so earlier ones can return.
        if (b % 40 == 0)
            id = unit (random) < 0.2 ? 0 : id + 1 + (uint64_t) (unit (random) * 2);
        note.noteId = id;
        note.pitch = 20.0 + 70.0 * unit (random);
        note.strike = unit (random);
        note.legato = unit (random) < 0.3;
        note.restrike = unit (random) < 0.02;
        note.breath = unit (random) < 0.1 ? 1.0 : unit (random);
        note.embouchure = unit (random);
        note.tongue = unit (random);
        note.crescendo = unit (random) < 0.5 ? 0.0 : unit (random);
        note.vibrato = unit (random);
        note.pickAttack = unit (random);
        note.mode = (int) (unit (random) * 3);
        for (int i = 0; i < 128; ++i)
        {
            const double r = unit (random);
            mono[i] = r < 0.01 ? NAN : r < 0.02 ? INFINITY : (float) (20.0 * (unit (random) - 0.5));
        }
        plane.position = (uint64_t) b * 128;
        plane.strings[0].id = id;
        plane.strings[0].count = 128;
        for (int i = 0; i < 128; ++i)
        {
            // 7 and 128 share no factor, so the string carries all the mix's values, bad ones
            // included, in another order.
            plane.strings[0].entries[i].sample = mono[(i * 7) % 128];
            plane.mix[i] = mono[i];
        }
        note.strings = unit (random) < 0.5 ? &plane : nullptr;
        note.monoIn = unit (random) < 0.5 ? mono : nullptr;
        float out[128] {};
        player.voice->RenderBlock (player.tracker, out, 128, note);
        for (const float x : out)
        {
            ASSERT_TRUE (std::isfinite (x)) << "block " << b;
            worst = std::max (worst, (double) std::abs (x));
        }
    }
    EXPECT_LT (worst, 0.99);
    // Without a lower bound a voice that stayed silent would pass.
    EXPECT_GT (worst, 0.1);
}
