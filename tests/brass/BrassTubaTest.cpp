#include "BrassPlayer.h"

#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>

// Every note of the tuba's range, 20 to 65, sounds in tune at both rates.
TEST (TubaVoice, PlaysItsRangeInTune)
{
    ExpectTheRangeInTune<TubaPlayer> (20, 65);
}

// A start from silence without tongue opens at 0.43 of its level and rises as the transient decays with 66 ms:
// 1 - 0.57·e^(-t/0.066).
TEST (TubaVoice, AFreshStartOpensFromTheDip)
{
    TubaPlayer player (48000.0);
    auto note = TubaPlayer::Note (1, 34.0);
    note.strike = 0.0;
    note.tongue = 0.0;
    float x[1];
    player.voice->RenderBlock (player.tracker, x, 1, note);
    // The first control update has let the transient decay once, by e^(-16/(0.066 fs)).
    EXPECT_NEAR (player.voice->tuba.dipLevel, 0.43, 1e-3);
    EXPECT_NEAR (player.voice->tuba.dipTarget, 1.0 - 0.57 * std::exp (-16.0 / (0.066 * 48000.0)), 1e-9);
    player.Play (note, player.Blocks (0.1));
    const double t = player.Seconds();
    EXPECT_NEAR (player.voice->tuba.dipTarget, 1.0 - 0.57 * std::exp (-t / 0.066), 0.01);
}

// A hard start (strike 0.9) on partial 8 damps that mode by (1 - e^(-160/fs))² in its feedback between 2.4 and 7.8
// periods of the note, and lets it go after; a start on partial 6 does not.
TEST (TubaVoice, AHardStartHighUpDampsItsModeForAFewPeriods)
{
    const double fs = 48000.0;
    const double depth = 1.0 - std::exp (-160.0 / fs);
    TubaPlayer player (fs);
    auto note = TubaPlayer::Note (1, 58.0);
    note.strike = 0.9;
    float x[16];
    player.voice->RenderBlock (player.tracker, x, 16, note);
    ASSERT_EQ (player.voice->partial, 8);
    EXPECT_EQ (player.voice->tuba.hardHigh, 1.0);
    bool damped = false;
    while (player.voice->tuba.hardHigh != 0.0 && player.Seconds() < 0.5)
    {
        player.voice->RenderBlock (player.tracker, x, 16, note);
        player.output.insert (player.output.end(), x, x + 16);
        const auto& s = player.voice->tuba;
        const double ratio = player.voice->modeBank.modes[7].feedback2 / s.saved2;
        // The clock was advanced past the update that set the mode.
        const double t = s.holdClock - s.holdStep;
        if (t < 2.4)
            EXPECT_DOUBLE_EQ (ratio, 1.0) << t;
        else if (t > 3.0 && t < 5.8)
        {
            EXPECT_NEAR (ratio, (1.0 - depth) * (1.0 - depth), 1e-12) << t;
            damped = true;
        }
    }
    EXPECT_TRUE (damped);
    EXPECT_GT (player.voice->tuba.holdClock, 7.8);

    TubaPlayer six (fs);
    note.pitch = 53.0;
    six.voice->RenderBlock (six.tracker, x, 16, note);
    EXPECT_EQ (six.voice->partial, 6);
    EXPECT_EQ (six.voice->tuba.hardHigh, 0.0);
}

// The notes a hard start plays on partial 8 and above, 54 to 65, are held back from the tone layer only while the
// sounding mode is damped, 7.8 periods of the note: the lips' first partial above has given way to the locked tone
// by 0.2 s, within 25 cents of the note from then on, where the hold once lasted 7.8 periods of the bore's
// fundamental (0.3 to 0.38 s of a note up to three semitones sharp).
TEST (TubaVoice, HighNotesAreInTuneOnceTheToneLayerTakesOver)
{
    const double fs = 48000.0;
    for (int pitch = 54; pitch <= 65; ++pitch)
    {
        TubaPlayer player (fs);
        player.Play (TubaPlayer::Note (1, pitch), player.Blocks (0.45));
        for (const double t : { 0.2, 0.25, 0.3, 0.35 })
        {
            const double f0 = AudioMeasurement::YinF0 (player.At (t), (int) (0.02 * fs), fs, 0.75 * NoteFrequency (pitch),
                                                       3.5 * NoteFrequency (pitch));
            EXPECT_NEAR (CentsFromNote (f0, pitch), 0.0, 25.0) << "note " << pitch << " at " << t << " s";
        }
    }
}

TEST (TubaVoice, RandomPlayingStaysFiniteAndBelowTheClip)
{
    PlayAtRandom<TubaPlayer> (15.0, 70.0, 31, [] (auto&, double) {});
}
