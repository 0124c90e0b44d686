#include "tests/support/NoteFrameScript.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
    constexpr int rate = 48000;

    struct Instrument
    {
        const char* name;
        const char* module;
        int32_t knob;  // the knob that chooses the instrument, -1 for none
        float value;
        float pitch;
    };

    double KeyHertz (double key) { return 440.0 * std::exp2 ((key - 69.0) / 12.0); }

    // The largest distance from the played pitch, in cents, that YIN reads in the windows starting 40, 60 and 80 ms
    // after the note's start (20 ms long, or long enough for twice the longest period searched). YIN searches from a
    // fourth below to a twelfth above, so a note on a neighbouring partial or an octave off shows as such.
    double EarlyPitchError (const std::vector<float>& out, float pitch)
    {
        const double f = KeyHertz (pitch);
        const int window = std::max ((int) (0.02 * rate), (int) std::ceil (2.2 * rate / (0.75 * f)));
        double worst = 0.0;
        for (const double start : { 0.04, 0.06, 0.08 })
        {
            const double found = AudioMeasurement::YinF0 (out.data() + (size_t) (start * rate), window, rate, 0.75 * f, 3.5 * f);
            worst = std::max (worst, found > 0.0 ? std::abs (1200.0 * std::log2 (found / f)) : 1200.0);
        }
        return worst;
    }
}

// Each instrument of the bowed strings, the brass and the reeds and saxophones, solo, one held mezzoforte note
// (voice pressure 64) near the middle of its range: the level of the held note leaves headroom and is heard
// (-40 to -6 dBFS), and the pitch over its first 100 ms is printed as the README's instrument table gives it.
TEST (InstrumentStart, HeldNotesLevelAndEarlyPitch)
{
    const Instrument instruments[] = {
        { "Double bass", "Bow Section", 13, 0.0f, 43.0f },  { "Cello", "Bow Section", 13, 0.25f, 50.0f },
        { "Viola", "Bow Section", 13, 0.5f, 60.0f },        { "Violin", "Bow Section", 13, 0.75f, 69.0f },
        { "Tuba", "Tuba", -1, 0.0f, 40.0f },                { "Tuba", "Tuba", -1, 0.0f, 60.0f },
        { "Cimbasso", "Brass", 7, 1.0f / 6.0f, 45.0f },    { "Bass trombone", "Bass Trombone", -1, 0.0f, 43.0f },
        { "Tenor trombone", "Tenor Trombone", -1, 0.0f, 55.0f }, { "French horn", "French Horn", -1, 0.0f, 53.0f },
        { "French horn", "French Horn", -1, 0.0f, 67.0f }, { "Flugelhorn", "Flugelhorn", -1, 0.0f, 64.0f },
        { "Bb trumpet", "Bb Trumpet", -1, 0.0f, 67.0f },    { "Baritone saxophone", "Sax", 7, 0.0f, 48.0f },
        { "Tenor saxophone", "Sax", 7, 1.0f / 3.0f, 55.0f }, { "Alto saxophone", "Sax", 7, 2.0f / 3.0f, 64.0f },
        { "Soprano saxophone", "Sax", 7, 1.0f, 72.0f },     { "Bassoon", "Reed", 7, 0.0f, 45.0f },
        { "English horn", "Reed", 7, 0.2f, 64.0f },         { "Oboe", "Reed", 7, 0.4f, 72.0f },
        { "Clarinet in Bb", "Reed", 7, 0.6f, 64.0f },       { "Bass clarinet", "Reed", 7, 0.8f, 50.0f },
        { "Clarinet in Eb", "Reed", 7, 1.0f, 76.0f },
    };
    std::printf ("| instrument | note | held level dBFS | pitch error 40-100 ms (cents) |\n| --- | --- | --- | --- |\n");
    for (const auto& in : instruments)
    {
        SCOPED_TRACE (testing::Message() << in.name << " " << in.pitch);
        SynthRig rig (in.module, {}, rate);
        if (in.knob >= 0)
            rig.api.SetParameterValue (SynthRig::host, in.knob, in.value);
        const int32_t blocks = (int32_t) std::ceil (1.2 * rate / SynthRig::blockSize);
        std::vector<NoteRow> rows;
        for (int32_t b = 0; b < blocks; ++b)
            rows.push_back ({ b, 1, b + 1, 0, (int32_t) in.pitch, in.pitch, 64.0f, 90.0f });
        rig.Play (rows, 0, blocks);
        std::vector<float> out (rig.Left().begin(), rig.Left().end());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = 0.5f * (out[i] + rig.Right()[i]);
        const auto held = std::span<const float> (out).subspan ((size_t) (0.4 * rate), (size_t) (0.8 * rate));
        const double level = AudioMeasurement::Db (AudioMeasurement::Rms (held.data(), (int) held.size()));
        const double early = EarlyPitchError (out, in.pitch);
        std::printf ("| %s | %.0f | %.1f | %.0f |\n", in.name, in.pitch, level, early);
        EXPECT_GT (level, -40.0);
        EXPECT_LT (level, -6.0);
    }
}
