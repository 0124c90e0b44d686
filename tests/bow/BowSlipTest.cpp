#include "tests/bow/BowPitch.h"
#include "tests/bow/BowPlaying.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace bowPlaying;

namespace
{
    // The pitch of a held note in cents from f, read on its strongest partial of the first four: the low strings'
    // fundamentals radiate weakly.
    double FinePitchCents (const std::vector<float>& out, int start, int count, double f)
    {
        double best = 0.0, cents = 0.0;
        for (int k = 1; k <= 4; ++k)
        {
            const double level = AudioMeasurement::GoertzelAmplitude (out.data() + start, count, k * f, rate);
            if (level > best)
            {
                best = level;
                cents = Cents (PitchNear (out, start, count, k * f, rate), k * f);
            }
        }
        return cents;
    }
}

// A bowed note on every string of every family, open and stopped a minor third up, at a soft, a middle and a full
// level: the string slips once a period (Helmholtz motion), so the note keeps its odd partials, the fundamental
// among them, within 12 dB of the even ones, and the pitch of the whole held note, by YIN over all of it with
// room for an octave and a twelfth above, is the played note. Two slips a period would silence the odd partials
// and read an octave up; three would read a twelfth up. Pressed that hard, a string runs flat of its stop by up to
// 19 cents: the player's ear corrects the stop, so that from half a second on the note sounds within 5 cents.
TEST (BowSlip, EveryStringSlipsOnceAPeriodAtEveryLevel)
{
    for (uint32_t family = 0; family < 4; ++family)
        for (int string = 0; string < 4; ++string)
            for (const float pressure : { 24.0f, 64.0f, 127.0f })
                for (const double stop : { 0.0, 3.0 })
                {
                    BowInstrument instrument (family, rate, 0.2, 1.0, 0.0);
                    const double midi = instrument.data->openNotes[static_cast<std::size_t> (string)] + stop;
                    SCOPED_TRACE (testing::Message() << "family " << family << " note " << midi << " pressure " << pressure);
                    Note note { 1, static_cast<float> (midi) };
                    note.pressure = pressure;
                    const auto out = Play (instrument, { note }, Blocks (1.5), Bowed());
                    ASSERT_EQ (instrument.playState.mainString, string);

                    const double f = EqualTempered (midi);
                    const int start = static_cast<int> (0.3 * rate);
                    const int count = static_cast<int> (out.size()) - start;
                    const auto h = AudioMeasurement::HarmonicLevels (out.data() + start, count, f, rate, 8);
                    double odd = 0.0, even = 0.0;
                    for (std::size_t k = 0; k < h.size(); ++k)
                        (k % 2 == 0 ? odd : even) += h[k] * h[k];
                    EXPECT_GE (10.0 * std::log10 (odd / even), -12.0);
                    const double pitch = AudioMeasurement::YinF0 (out.data() + start, count, rate, 0.75 * f, 3.5 * f);
                    EXPECT_NEAR (Cents (pitch, f), 0.0, 50.0);
                    const int settled = static_cast<int> (0.5 * rate);
                    EXPECT_NEAR (FinePitchCents (out, settled, static_cast<int> (out.size()) - settled, f), 0.0, 5.0);
                }
}

