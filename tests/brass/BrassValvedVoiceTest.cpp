#include "BrassPlayer.h"

#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    double Cents (double f, double pitch) { return 1200.0 * std::log2 (f / NoteFrequency (pitch)); }
}

// Every note of the trumpet's range sounds within 30 cents of equal temperament once settled, never on a
// neighbouring partial, at both common rates.
TEST (TrumpetVoice, PlaysItsRangeInTune)
{
    for (const double fs : { 44100.0, 48000.0 })
        for (int pitch = 52; pitch <= 82; ++pitch)
        {
            SCOPED_TRACE (testing::Message() << fs << " Hz, note " << pitch);
            TrumpetPlayer player (fs);
            player.Play (TrumpetPlayer::Note (1, pitch), player.Blocks (0.6));
            const int window = (int) (0.1 * fs);
            const double f0 = AudioMeasurement::YinF0 (player.At (0.45), window, fs, 100.0, 1500.0);
            EXPECT_NEAR (Cents (f0, pitch), 0.0, 30.0);
            EXPECT_GT (AudioMeasurement::Rms (player.At (0.45), window), 0.01);
        }
}
