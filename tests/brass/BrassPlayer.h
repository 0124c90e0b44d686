#pragma once

#include "instruments/brass/BassTrombone.h"
#include "instruments/brass/Cimbasso.h"
#include "instruments/brass/FlugelhornVoice.h"
#include "instruments/brass/FrenchHornVoice.h"
#include "instruments/brass/TenorTromboneVoice.h"
#include "instruments/brass/TrumpetVoice.h"
#include "instruments/brass/TubaVoice.h"
#include "modules/framework/AudioBlock.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

// One brass voice with its string tracker, played block by block; everything it renders is kept.
template <typename Voice>
struct VoicePlayer
{
    static constexpr int block = 128;

    explicit VoicePlayer (double rate) : fs (rate)
    {
        voice->Prepare (rate);
        tracker.Prepare (rate);
    }

    // count blocks of the note (the first may be fresh; later ones are the same note continuing).
    void Play (const brass::BrassNoteInput& note, int count)
    {
        for (int b = 0; b < count; ++b)
            Block (note);
    }

    void Block (const brass::BrassNoteInput& note)
    {
        float out[block];
        voice->RenderBlock (tracker, out, block, note);
        output.insert (output.end(), out, out + block);
    }

    int Blocks (double seconds) const { return (int) std::ceil (seconds * fs / block); }
    const float* At (double seconds) const { return output.data() + (size_t) (seconds * fs); }
    double Seconds() const { return (double) output.size() / fs; }

    static brass::BrassNoteInput Note (uint64_t id, double pitch, double breath = 0.7)
    {
        brass::BrassNoteInput note;
        note.noteId = id;
        note.pitch = pitch;
        note.strike = 0.8;
        note.breath = breath;
        note.embouchure = 0.5;
        note.tongue = 0.6;
        return note;
    }

    double fs;
    std::unique_ptr<Voice> voice = std::make_unique<Voice>();
    brass::StringAttackTracker tracker;
    std::vector<float> output;
};

using BrassPlayer = VoicePlayer<brass::TenorTromboneVoice>;
using TrumpetPlayer = VoicePlayer<brass::TrumpetVoice>;
using FlugelhornPlayer = VoicePlayer<brass::FlugelhornVoice>;
using HornPlayer = VoicePlayer<brass::FrenchHornVoice>;
using BassTrombonePlayer = VoicePlayer<brass::BassTrombone>;
using TubaPlayer = VoicePlayer<brass::TubaVoice>;
using CimbassoPlayer = VoicePlayer<brass::Cimbasso>;

inline double NoteFrequency (double pitch)
{
    return 440.0 * std::exp2 ((pitch - 69.0) / 12.0);
}

// Random notes between low and high, slurs, releases and bends for twenty seconds at each rate, with move(voice, u)
// called before every block with a uniform u in [0, 1) to move the voice's own controls: every sample finite and
// inside the clip.
template <typename Player, typename Move>
void PlayAtRandom (double low, double high, unsigned seed, Move&& move)
{
    for (const double fs : { 44100.0, 48000.0 })
    {
        Player player (fs);
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        auto note = Player::Note (1, 0.5 * (low + high));
        for (int b = 0; b < player.Blocks (20.0); ++b)
        {
            if (unit (random) < 0.05)
            {
                note.noteId = unit (random) < 0.15 ? 0 : note.noteId + 1;
                note.pitch = low + (high - low) * unit (random);
                note.legato = unit (random) < 0.5;
                note.breath = unit (random);
                note.strike = unit (random);
                note.tongue = unit (random);
                note.vibrato = unit (random);
                note.crescendo = unit (random) < 0.3 ? unit (random) : 0.0;
                note.embouchure = unit (random);
            }
            else if (note.noteId != 0)
                note.pitch += 0.3 * (unit (random) - 0.5);
            move (*player.voice, unit (random));
            player.output.clear();
            player.Block (note);
            for (const float x : player.output)
            {
                ASSERT_TRUE (std::isfinite (x));
                ASSERT_LE (std::abs (x), 0.99f);
            }
        }
    }
}

// The pitch of f in cents from equal temperament's pitch.
inline double CentsFromNote (double f, double pitch)
{
    return 1200.0 * std::log2 (f / NoteFrequency (pitch));
}

// Every note from low to high sounds within 30 cents of equal temperament once settled (so never on a neighbouring
// partial), and clearly, at both common rates.
template <typename Player>
void ExpectTheRangeInTune (int low, int high)
{
    for (const double fs : { 44100.0, 48000.0 })
        for (int pitch = low; pitch <= high; ++pitch)
        {
            SCOPED_TRACE (testing::Message() << fs << " Hz, note " << pitch);
            Player player (fs);
            player.Play (Player::Note (1, pitch), player.Blocks (0.6));
            const int window = (int) (0.1 * fs);
            const double f0 = AudioMeasurement::YinF0 (player.At (0.45), window, fs, 0.7 * NoteFrequency (low),
                                                       1.5 * NoteFrequency (high));
            EXPECT_NEAR (CentsFromNote (f0, pitch), 0.0, 30.0);
            EXPECT_GT (AudioMeasurement::Rms (player.At (0.45), window), 0.01);
        }
}
