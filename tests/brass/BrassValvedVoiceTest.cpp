#include "BrassPlayer.h"

#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

// Every note of the trumpet's and the flugelhorn's range sounds within 30 cents of equal temperament once settled,
// never on a neighbouring partial, at both common rates.
TEST (TrumpetVoice, PlaysItsRangeInTune)
{
    ExpectTheRangeInTune<TrumpetPlayer> (52, 82);
}

TEST (FlugelhornVoice, PlaysItsRangeInTune)
{
    ExpectTheRangeInTune<FlugelhornPlayer> (52, 82);
}

namespace
{
    // The pitch in cents from the note, every hop samples, over count samples from start.
    template <typename Player>
    std::vector<double> CentsTrack (const Player& player, double pitch, double start, double seconds)
    {
        const int window = (int) (0.02 * player.fs);
        const int hop = (int) (0.005 * player.fs);
        std::vector<double> track;
        const int end = (int) ((start + seconds) * player.fs);
        EXPECT_LE ((size_t) (end + window), player.output.size()) << "the track reads past what was played";
        for (int at = (int) (start * player.fs); at < end && (size_t) (at + window) <= player.output.size(); at += hop)
            track.push_back (CentsFromNote (AudioMeasurement::YinF0 (player.output.data() + at, window, player.fs, 100.0, 1500.0),
                                    pitch));
        return track;
    }

    // The amplitude and frequency of the strongest component between 3 and 7 Hz of a track sampled every 5 ms.
    std::pair<double, double> Swing (const std::vector<double>& track)
    {
        double mean = 0.0;
        for (const double c : track)
            mean += c / (double) track.size();
        double best = 0.0, bestHz = 0.0;
        for (double hz = 3.0; hz <= 7.0; hz += 0.01)
        {
            std::complex<double> sum;
            for (size_t i = 0; i < track.size(); ++i)
                sum += (track[i] - mean) * std::polar (1.0, -2.0 * std::numbers::pi * hz * 0.005 * (double) i);
            if (std::abs (sum) > best)
            {
                best = std::abs (sum);
                bestHz = hz;
            }
        }
        return { 2.0 * best / (double) track.size(), bestHz };
    }
}

// The mute slides in over 25 ms; seated, it takes more level from a loud note than from a soft one and lifts the
// region around 2 kHz. Left at 0 its stages never run and keep their states at exactly 0.
TEST (TrumpetVoice, StraightMute)
{
    TrumpetPlayer open (48000.0);
    open.Play (TrumpetPlayer::Note (1, 67.0, 0.9), open.Blocks (0.8));
    EXPECT_EQ (open.voice->mutePosition, 0.0);
    for (const double s : { open.voice->muteCavity.s1, open.voice->muteCavity.s2, open.voice->muteFormant.s1,
                            open.voice->muteFormant.s2, open.voice->muteBand.s1, open.voice->muteBand.s2,
                            open.voice->muteLow })
        EXPECT_EQ (s, 0.0);

    TrumpetPlayer travel (48000.0);
    travel.Play (TrumpetPlayer::Note (1, 67.0, 0.9), travel.Blocks (0.3));
    travel.voice->muteTarget = 1.0;
    int samples = 0;
    float x[1];
    while (travel.voice->mutePosition < 1.0 && samples < 48000)
    {
        travel.voice->RenderBlock (travel.tracker, x, 1, TrumpetPlayer::Note (1, 67.0, 0.9));
        ++samples;
    }
    EXPECT_NEAR (samples, 0.025 * 48000.0, 2.0);

    const auto level = [] (double breath, double mute) {
        TrumpetPlayer player (48000.0);
        player.voice->muteTarget = mute;
        player.Play (TrumpetPlayer::Note (1, 67.0, breath), player.Blocks (0.8));
        return player;
    };
    const auto rms = [] (const TrumpetPlayer& p) { return AudioMeasurement::Rms (p.At (0.5), 12000); };
    const auto loudOpen = level (0.95, 0.0), loudMuted = level (0.95, 1.0);
    const auto softOpen = level (0.3, 0.0), softMuted = level (0.3, 1.0);
    EXPECT_LT (rms (loudMuted) / rms (loudOpen), rms (softMuted) / rms (softOpen));

    const auto share = [] (const TrumpetPlayer& p) {
        const auto power = AudioMeasurement::PowerSpectrum (p.At (0.4), 16384);
        double band = 0.0, all = 0.0;
        for (size_t k = 1; k < power.size(); ++k)
        {
            const double hz = (double) k * 48000.0 / 16384.0;
            all += power[k];
            if (hz > 1700.0 && hz < 2500.0)
                band += power[k];
        }
        return band / all;
    };
    EXPECT_GT (share (loudMuted), share (loudOpen));
}

namespace
{
    // Full vibrato: nothing before onset seconds, then a swing of about cents at about hz once developed.
    template <typename Player>
    Player Vibrato (double onset, double cents, double hz)
    {
        Player player (48000.0);
        auto note = Player::Note (1, 67.0);
        note.vibrato = 1.0;
        player.Block (note);
        for (int b = 1; b < player.Blocks (onset); ++b)
        {
            EXPECT_EQ (player.voice->vibratoSwing, 0.0);
            player.Block (note);
        }
        player.Play (note, player.Blocks (2.1));
        const auto [amplitude, measuredHz] = Swing (CentsTrack (player, 67.0, 0.7, 1.4));
        EXPECT_NEAR (amplitude, cents, 0.25 * cents);
        EXPECT_NEAR (measuredHz, hz, 0.5);
        return player;
    }
}

// The trumpet's vibrato swings 0.42 semitone at about 4.75 Hz from 0.1 s; with vibrato 0 only the wobble moves the
// bore's tuning, by less than 0.03 semitone.
TEST (TrumpetVoice, VibratoDevelopsAfterTheAttack)
{
    Vibrato<TrumpetPlayer> (0.1, 42.0, 4.75);

    TrumpetPlayer plain (48000.0);
    plain.Play (TrumpetPlayer::Note (1, 67.0), plain.Blocks (0.6));
    for (int b = 0; b < plain.Blocks (1.4); ++b)
    {
        plain.Block (TrumpetPlayer::Note (1, 67.0));
        EXPECT_NEAR (plain.voice->lastPitch, 67.0, 0.03);
    }
}

// The flugelhorn's starts later and swings less, 0.32 semitone at about 4.65 Hz from 0.14 s, and fades when the note
// is released.
TEST (FlugelhornVoice, VibratoDevelopsAfterTheAttackAndFadesOnRelease)
{
    auto player = Vibrato<FlugelhornPlayer> (0.14, 32.0, 4.65);
    const double held = player.voice->vibratoLevel;
    auto release = FlugelhornPlayer::Note (0, 67.0);
    player.Play (release, player.Blocks (0.05));
    EXPECT_LT (player.voice->vibratoLevel, 0.5 * held);
}

namespace
{
    // A soft attack (little tongue, no strike) tunes the bore up to sag semitone flat at its start, less the wobble;
    // a fully tongued one does not sag, and both settle.
    template <typename Player>
    void ExpectSoftAttacksFlat (double sag)
    {
        for (const double tongue : { 0.05, 1.0 })
        {
            Player player (48000.0);
            auto note = Player::Note (1, 67.0, 0.4);
            note.strike = tongue;
            note.tongue = tongue;
            float x[16];
            player.voice->RenderBlock (player.tracker, x, 16, note);
            const double expected = tongue < 0.5 ? -sag * (1.0 - (0.78 * tongue + 0.22) * tongue) : 0.0;
            EXPECT_NEAR (player.voice->lastPitch - 67.0, expected, 0.03) << tongue;
            player.Play (note, player.Blocks (0.5));
            EXPECT_NEAR (player.voice->lastPitch - 67.0, 0.0, 0.03) << tongue;
        }
    }
}

TEST (TrumpetVoice, SoftAttacksStartSlightlyFlat)
{
    ExpectSoftAttacksFlat<TrumpetPlayer> (0.06);
}

TEST (FlugelhornVoice, SoftAttacksStartSlightlyFlat)
{
    ExpectSoftAttacksFlat<FlugelhornPlayer> (0.045);
}

// A crescendo restarts on every tongued stroke but a slur keeps the running swell.
TEST (TrumpetVoice, TheCrescendoRestartsOnEachStrokeAndSurvivesASlur)
{
    auto note = TrumpetPlayer::Note (1, 67.0);
    note.crescendo = 1.0;
    TrumpetPlayer player (48000.0);
    player.Play (note, player.Blocks (1.0));
    const double before = player.voice->breathRamp;
    auto slur = note;
    slur.noteId = 2;
    slur.pitch = 69.0;
    slur.legato = true;
    player.Block (slur);
    EXPECT_GE (player.voice->breathRamp, before);
    auto stroke = slur;
    stroke.noteId = 3;
    stroke.legato = false;
    player.Block (stroke);
    EXPECT_LT (player.voice->breathRamp, 0.01);
}

// Random notes, slurs, releases and mute moves for twenty seconds at each rate: every sample finite and inside the
// clip.
TEST (TrumpetVoice, RandomPlayingStaysFiniteAndBelowTheClip)
{
    PlayAtRandom<TrumpetPlayer> (40.0, 90.0, 17, [] (auto& voice, double u) {
        if (u < 0.02)
            voice.muteTarget = 50.0 * u;
    });
}

TEST (FlugelhornVoice, RandomPlayingStaysFiniteAndBelowTheClip)
{
    PlayAtRandom<FlugelhornPlayer> (40.0, 90.0, 17, [] (auto&, double) {});
}

namespace
{
    // The tongue's closure of a sounding voice re-tongued, from the end of its ramp: it falls by 1/e in 4.5 ms.
    template <typename Player>
    void ExpectClosureFallsWithFourAndAHalfMilliseconds (double pitch)
    {
        for (const double fs : { 44100.0, 48000.0 })
        {
            Player player (fs);
            player.Play (Player::Note (1, pitch), player.Blocks (0.3));
            float x[1];
            const auto stroke = Player::Note (2, pitch);
            player.voice->RenderBlock (player.tracker, x, 1, stroke);
            while (player.voice->closureRamp < 1.0)
                player.voice->RenderBlock (player.tracker, x, 1, stroke);
            const double start = player.voice->tongueClosure;
            ASSERT_GT (start, 0.1);
            const int n = (int) std::lround (0.0045 * fs);
            for (int i = 0; i < n; ++i)
                player.voice->RenderBlock (player.tracker, x, 1, stroke);
            EXPECT_NEAR (player.voice->tongueClosure / start, std::exp (-(double) n / (0.0045 * fs)), 1e-9) << fs;
        }
    }
}

TEST (BrassTongue, TheClosureFallsWithFourAndAHalfMilliseconds)
{
    ExpectClosureFallsWithFourAndAHalfMilliseconds<BrassPlayer> (50.0);
    ExpectClosureFallsWithFourAndAHalfMilliseconds<TrumpetPlayer> (67.0);
    ExpectClosureFallsWithFourAndAHalfMilliseconds<HornPlayer> (60.0);
    ExpectClosureFallsWithFourAndAHalfMilliseconds<BassTrombonePlayer> (46.0);
}
