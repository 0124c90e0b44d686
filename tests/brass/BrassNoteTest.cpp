/*
 * Plays notes through a brass voice and checks both the rendered sound and the voice's own state,
 * such as its lock blend, breath and closure ramps and target partial. A voice carries its state
 * from one render to the next, so a test that compares settings builds a fresh player for each,
 * while one about slides, legato or a crescendo goes on with the same player. Where the exact
 * sample matters, the voice is rendered one sample at a time; elsewhere whole 128-sample blocks
 * are enough. The pick attack tests also feed the voice string frames made from a plucked guitar
 * recording.
 */
#include "tests/brass/BrassPlayer.h"
#include "tests/support/StringFrameGenerator.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
    struct Played
    {
        double rate;
        double pitch;
    };

    // Gives 18 notes per sample rate: 16 even pitches from 40 to 70, plus 30 and 75, which lie
    // outside the range the pitch check clamps to.
    std::vector<Played> PlayedNotes()
    {
        std::vector<Played> notes;
        for (const double rate : { 44100.0, 48000.0 })
        {
            for (int pitch = 40; pitch <= 70; pitch += 2)
                notes.push_back ({ rate, (double) pitch });
            notes.push_back ({ rate, 30.0 });
            notes.push_back ({ rate, 75.0 });
        }
        return notes;
    }

    // 100 cents make a semitone. A measured frequency of 0 gives minus infinity, so a failed pitch
    // reading cannot pass a tolerance check.
    double Cents (double measured, double expected) { return 1200.0 * std::log2 (measured / expected); }
}

class BrassNotes : public ::testing::TestWithParam<Played>
{
};

// Every note sounds at its pitch from its attack on, locks no sooner than the hold time and the slowest rise allow,
// and is heard within 60 ms.
TEST_P (BrassNotes, SoundAtTheirPitchAndLockAfterTheyHaveSettled)
{
    const auto [fs, pitch] = GetParam();
    BrassPlayer player (fs);
    const auto note = BrassPlayer::Note (9, pitch);
    double lockedAt = -1.0;
    for (int i = 0; i < (int) (1.2 * fs); ++i)
    {
        float x = 0.0f;
        player.voice->RenderBlock (player.tracker, &x, 1, note);
        player.output.push_back (x);
        // Keeps only the first sample at which the blend is exactly 1. If that is never reached,
        // lockedAt stays at -1 and fails the lower bound below.
        if (lockedAt < 0.0 && player.voice->tone.blend == 1.0)
            lockedAt = i / fs;
    }
    EXPECT_GE (lockedAt, 0.185);
    EXPECT_LT (lockedAt, 0.5);

    // Pitches outside the range are expected to sound at its edge: 30 is heard as 39.5 and 75 as
    // 70.499.
    const double expected = NoteFrequency (std::clamp (pitch, 39.5, 70.499));
    const int window = 4096;
    // The window must end inside the recording; 4096 samples last about 93 ms at 44.1 kHz and 85
    // ms at 48 kHz.
    for (double at = 0.15; at + window / fs < player.Seconds(); at += 0.1)
    {
        const double f0 = AudioMeasurement::YinF0 (player.At (at), window, fs, 50.0, 1200.0);
        EXPECT_NEAR (Cents (f0, expected), 0.0, 30.0) << "at " << at << " s: " << f0 << " Hz for " << expected;
    }

    const int onset = AudioMeasurement::OnsetSample (player.output.data(), (int) player.output.size(), (int) (0.002 * fs));
    // A negative onset would satisfy the upper limit, so it is ruled out first.
    EXPECT_GE (onset, 0);
    EXPECT_LE (onset / fs, 0.06);
}

INSTANTIATE_TEST_SUITE_P (TenorTrombone, BrassNotes, ::testing::ValuesIn (PlayedNotes()),
                          [] (const auto& info) {
                              // Test names must be unique and free of dots, hence the casts, as in
                              // note40at44100. Two pitches that differ only in their fraction
                              // would collide here.
                              return "note" + std::to_string ((int) info.param.pitch) + "at"
                                     + std::to_string ((int) info.param.rate);
                          });

TEST (BrassNoteControl, ANoteThatKeepsMovingNeverLocks)
{
    // Sweeps of 80 semitones a second across the range, far longer than the hold time: the pitch is always more
    // than 3.3 % from its 14 ms-smoothed frequency.
    for (const double direction : { 1.0, -1.0 })
    {
        BrassPlayer player (48000);
        for (int b = 0; b < player.Blocks (0.375); ++b)
        {
            const double t = b * 128 / 48000.0;
            // Over 0.375 s the sweep covers 30 semitones, from 40 up to 70 or from 70 down to 40,
            // in steps of about 0.21 per block.
            player.Block (BrassPlayer::Note (4, 55.0 + direction * (80.0 * t - 15.0)));
            ASSERT_EQ (player.voice->tone.blend, 0.0) << t;
        }
    }
}

TEST (BrassNoteControl, LouderBreathPlaysLouder)
{
    for (const double pitch : { 41.0, 53.0, 65.0 })
    {
        // Starting from 0, the softest breath only has to make a sound; each later one must be
        // over 5 % louder than the one before.
        double previous = 0.0;
        for (const double breath : { 0.2, 0.45, 0.7, 1.0 })
        {
            BrassPlayer player (48000);
            player.Play (BrassPlayer::Note (2, pitch, breath), player.Blocks (1.0));
            const double rms = AudioMeasurement::Rms (player.At (0.5), 24000);
            EXPECT_GT (rms, previous * 1.05) << pitch << " at breath " << breath;
            previous = rms;
        }
    }
}

TEST (BrassNoteControl, CrescendoOneSwellsOverThreeSeconds)
{
    BrassPlayer player (48000);
    auto note = BrassPlayer::Note (2, 50.0);
    note.crescendo = 1.0;
    // The ramp must still be short of 1 after 2.95 s and exactly 1 after 3.01 s. The last half
    // second gives the later loudness window, 3.2 to 3.3 s, something to measure.
    player.Play (note, player.Blocks (2.95));
    EXPECT_LT (player.voice->breathRamp, 1.0);
    player.Play (note, player.Blocks (0.06));
    EXPECT_EQ (player.voice->breathRamp, 1.0);
    player.Play (note, player.Blocks (0.5));
    EXPECT_LT (AudioMeasurement::Rms (player.At (0.8), 4800), 0.5 * AudioMeasurement::Rms (player.At (3.2), 4800));

    // Without a crescendo the ramp is full after the first block.
    BrassPlayer sudden (48000);
    sudden.Block (BrassPlayer::Note (2, 50.0));
    EXPECT_EQ (sudden.voice->breathRamp, 1.0);
}

TEST (BrassNoteControl, TheHeldPartialLastsAcrossTheSlideAndAFreshNoteTakesTheTable)
{
    struct Case
    {
        double first;
        double second;
        int expectedPartial;
    };
    // From 50 the third partial holds down to 46.7 and up to 53.6, but gives way at 46.0 and 53.8.
    // Pitch 46.5 shows that history counts: partial 2 when reached from 44, partial 3 when struck
    // fresh. A first pitch of 0 means no earlier note.
    const Case cases[] {
        { 50.0, 46.7, 3 }, { 50.0, 53.6, 3 }, { 50.0, 46.0, 2 }, { 50.0, 53.8, 4 },
        { 44.0, 46.5, 2 },
        // The same pitches struck fresh.
        { 0.0, 46.5, 3 }, { 0.0, 46.0, 2 }, { 0.0, 30.0, 2 }, { 0.0, 75.0, 8 },
    };
    for (const auto& c : cases)
    {
        BrassPlayer player (48000);
        if (c.first > 0.0)
            player.Play (BrassPlayer::Note (1, c.first), player.Blocks (0.3));
        // The id stays 1, so the new pitch is a slide of the sounding note and not a new attack.
        player.Block (BrassPlayer::Note (1, c.second));
        EXPECT_EQ (player.voice->targetPartial, c.expectedPartial) << c.first << " -> " << c.second;
    }
}

TEST (BrassNoteControl, ALegatoNoteKeepsTheAirAndIsNotTongued)
{
    for (const bool legato : { true, false })
    {
        BrassPlayer player (48000);
        player.Play (BrassPlayer::Note (1, 48.0), player.Blocks (0.4));
        // The product is compared, not its factors, so the new note may change its target as long
        // as the ramp makes up for it.
        const double air = player.voice->breathRamp * player.voice->breathTarget;
        auto next = BrassPlayer::Note (2, 51.0);
        next.legato = legato;
        float x = 0.0f;
        // A single sample shows the ramps just as the new note starts, before they have time to
        // move on.
        player.voice->RenderBlock (player.tracker, &x, 1, next);
        if (legato)
        {
            EXPECT_NEAR (player.voice->breathRamp * player.voice->breathTarget, air, 1e-9);
            EXPECT_EQ (player.voice->closureRamp, 1.0);
            EXPECT_LT (player.voice->tongueClosure, 1e-6);
        }
        else
            EXPECT_LT (player.voice->closureRamp, 1.0);
    }
}

TEST (BrassNoteControl, AnOnsetWithinFortyFiveMillisecondsOfAnotherIsIgnored)
{
    const double fs = 48000.0;
    BrassPlayer player (fs);
    std::vector<float> input ((size_t) fs, 0.0f);
    // The second burst comes 30 ms after the first and must be ignored; the third comes 120 ms
    // after the second and must count, which leaves two.
    for (const double at : { 0.3, 0.33, 0.45 })
        for (int i = 0; i < 240; ++i)
            input[(size_t) (at * fs) + (size_t) i] = (float) (0.4 * std::exp (-i / 60.0) * std::sin (i * 0.2));
    auto note = BrassPlayer::Note (6, 50.0);
    note.pickAttack = 1.0;
    int tongued = 0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        note.monoIn = &input[i];
        const double before = player.voice->closureRamp;
        float x = 0.0f;
        player.voice->RenderBlock (player.tracker, &x, 1, note);
        // A falling closure ramp marks a new tonguing. The first 100 samples are left out so that
        // the start of the note itself is not counted.
        if (player.voice->closureRamp < before && i > 100)
            ++tongued;
    }
    EXPECT_EQ (tongued, 2);
}

namespace
{
    // A string of the plucked guitar on entry 1 with note id 77, plucked at 0.2 s; the voice is given the note
    // 20 ms later. Returns what the voice played before that.
    template <typename Player = BrassPlayer>
    std::vector<float> BeforeTheNote (double pickAttack, double planeRate, bool jumpEveryBlock)
    {
        const int fs = 48000;
        PluckedGuitar guitar (fs, 1);
        PluckedNote pluck;
        pluck.onset = 0.2;
        pluck.duration = 1.0;
        pluck.string = 1;
        pluck.pitch = 50.0;
        pluck.velocity = 0.9f;
        guitar.Add (pluck);
        // The tone below points into this recording, so it has to outlive the frame generator.
        const auto recording = guitar.Play (0.5);
        StringFrameGenerator frames (planeRate);
        StringFrameGenerator::Tone tone;
        tone.entry = 1;
        tone.id = 77;
        tone.frequency = NoteFrequency (50.0);
        tone.source = &recording.strings[1];
        frames.Start (tone);

        Player player (fs);
        for (int b = 0; b < player.Blocks (0.3); ++b)
        {
            // Skipping before each frame breaks the continuity of the string positions from block
            // to block.
            if (jumpEveryBlock)
                frames.Skip (64);
            const auto plane = frames.Next();
            // The id is chosen per block: block 82 starts at sample 10496, before 10560, and still
            // has id 0, so the note arrives with block 83 at sample 10624. The returned samples
            // end at 10560 and hold nothing of it.
            auto note = Player::Note (b * 128 < (int) (0.22 * fs) ? 0 : 77, 50.0);
            note.strings = &plane;
            note.pickAttack = pickAttack;
            player.Block (note);
        }
        return { player.output.begin(), player.output.begin() + (int) (0.22 * fs) };
    }
}

TEST (BrassPickAttack, AnOwnStringPluckBlowsAirBeforeTheNoteArrives)
{
    const int pluck = (int) (0.2 * 48000);
    for (const auto& early : { BeforeTheNote (1.0, 48000, false), BeforeTheNote<TrumpetPlayer> (1.0, 48000, false),
                               BeforeTheNote<FlugelhornPlayer> (1.0, 48000, false) })
    {
        // Exact silence up to the pluck at sample 9600 shows that the sound in the remaining 960
        // samples comes from the pluck.
        EXPECT_EQ (AudioMeasurement::Peak (early.data(), pluck), 0.0);
        EXPECT_GT (AudioMeasurement::Rms (early.data() + pluck, (int) early.size() - pluck), 1e-4);
    }

    struct Disabled
    {
        const char* why;
        double pickAttack;
        double planeRate;
        bool jump;
    };
    // Each case changes one condition of the working setup, and each alone must keep the voice
    // fully silent.
    for (const auto& d : { Disabled { "pick attack 0", 0.0, 48000, false }, Disabled { "plane at 44.1 kHz", 1.0, 44100, false },
                           Disabled { "position jumps", 1.0, 48000, true } })
    {
        const auto none = BeforeTheNote (d.pickAttack, d.planeRate, d.jump);
        EXPECT_EQ (AudioMeasurement::Peak (none.data(), (int) none.size()), 0.0) << d.why;
    }
}

TEST (BrassPickAttack, OtherVoicesAddToTheBlock)
{
    BrassPlayer alone (48000), added (48000);
    auto note = BrassPlayer::Note (3, 55.0);
    alone.Play (note, 10);
    // Set only after the first player has run, so the two differ in mode alone. The buffer is
    // filled with 0.25 beforehand, so a voice that overwrote it would fail.
    note.mode = 2;
    for (int b = 0; b < 10; ++b)
    {
        float out[128];
        std::fill (out, out + 128, 0.25f);
        added.voice->RenderBlock (added.tracker, out, 128, note);
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (out[i], 0.25f + alone.output[(size_t) (b * 128 + i)]);
    }
}
