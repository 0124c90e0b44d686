#include "modules/synths/ported/JX10Engine.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    constexpr float rate = 48000.0f;

    struct Rig
    {
        explicit Rig (int32_t program = 0)
        {
            engine.currentProgram = program;
            engine.SetSampleRate (rate);
        }

        void Set (int32_t index, float value)
        {
            engine.programs[(size_t) engine.currentProgram].values[index] = value;
            engine.Update();
        }

        void Send (uint8_t status, int32_t d1, int32_t d2 = 0)
        {
            const uint8_t bytes[3] = { status, (uint8_t) d1, (uint8_t) d2 };
            engine.HandleMidiMessage (bytes, 3);
        }

        // Blocks of 128 appended to out.
        void Render (int32_t samples)
        {
            for (int32_t done = 0; done < samples; done += 128)
            {
                float left[128], right[128];
                const int32_t n = std::min (128, samples - done);
                engine.ProcessBlock (left, right, n);
                for (int32_t i = 0; i < n; ++i)
                {
                    EXPECT_EQ (left[i], right[i]);
                    out.push_back (left[i]);
                }
            }
        }

        // Applies the queued notes without rendering.
        void Apply()
        {
            float left[1], right[1];
            engine.ProcessBlock (left, right, 0);
        }

        std::vector<float> Tail (int32_t samples) const { return { out.end() - samples, out.end() }; }

        JX10Engine engine;
        std::vector<float> out;
    };

    // The half-period of key (plus the voice's 0.002 semitone per index) in samples, from the tuning law.
    double HalfPeriod (double key, float octave = 0.5f, float tuning = 0.5f)
    {
        const double tune = (double) rate
                            * std::pow (1.0594631, -23.376 - 2.0 * tuning - 12.0 * std::floor (4.9 * (double) octave));
        return tune * std::exp (-0.05776226505 * key);
    }

    // Program 0 made plain: one saw, no noise, a steady open filter.
    void PlainSaw (Rig& rig)
    {
        rig.Set (0, 0.0f);
        rig.Set (21, 0.0f);
        rig.Set (8, 0.5f);
    }

    double Pitch (const std::vector<float>& samples, double expected, double within = 0.02)
    {
        return AudioMeasurement::PeakFrequency (samples.data(), (int) samples.size(), rate, (1.0 - within) * expected,
                                                  (1.0 + within) * expected);
    }
}

TEST (JX10Engine, Key69SoundsAtTheRateOverTwiceItsHalfPeriod)
{
    Rig rig;
    PlainSaw (rig);
    rig.Send (0x91, 69, 100);
    rig.Render (1 << 18);
    const double expected = (double) rate / (2.0 * HalfPeriod (69.0));
    EXPECT_NEAR (expected, 439.99, 0.005);
    EXPECT_NEAR (Pitch (rig.out, expected), expected, 0.05);

    // Octave steps of trunc(4.9 v) - 2 and a tuning of ±1 semitone.
    EXPECT_NEAR (HalfPeriod (69.0, 0.5f, 0.5f) / HalfPeriod (69.0, 0.75f, 0.5f), 2.0, 1e-6);
    EXPECT_NEAR (HalfPeriod (69.0, 0.5f, 0.5f) / HalfPeriod (69.0, 0.5f, 1.0f), std::pow (1.0594631, 1.0), 1e-6);
}

TEST (JX10Engine, EachVoiceSitsTwoThousandthsOfASemitoneAboveThePrevious)
{
    Rig rig;
    PlainSaw (rig);
    for (int32_t k = 0; k < 3; ++k)
        rig.Send (0x91, 57 + 12 * k, 100);
    rig.Render (128);
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_NEAR (rig.engine.voices[(size_t) k].targetHalfPeriod / HalfPeriod (57.0 + 12.0 * k + 0.002 * k), 1.0, 1e-5)
            << k;
}

TEST (JX10Engine, AFullBendRaisesOnlyItsChannelsVoicesByEightSemitones)
{
    Rig rig;
    PlainSaw (rig);
    // 110 Hz on channel 2, 261.6 Hz on channel 3; then channel 3 is bent fully up and plays 415.3 Hz.
    rig.Send (0x91, 45, 100);
    rig.Send (0x92, 60, 100);
    rig.Send (0xE2, 0x7F, 0x7F);
    EXPECT_NEAR (rig.engine.bendFactors[2], 1.0 / std::pow (1.05946309436, 8.0 * (16383.0 / 8192.0 - 1.0)), 1e-6);
    EXPECT_EQ (rig.engine.bendFactors[1], 1.0f);
    rig.Render (1 << 17);
    const auto tail = rig.Tail (1 << 16);
    const double low = (double) rate / (2.0 * HalfPeriod (45.0));
    const double high = (double) rate / (2.0 * HalfPeriod (60.002));
    EXPECT_NEAR (Pitch (tail, low), low, 0.1);
    EXPECT_NEAR (Pitch (tail, high * 1.5873) / high, 1.5873, 0.0005);

    // The centre undoes it; bends on other channels change nothing.
    rig.Send (0xE2, 0x00, 0x40);
    rig.Send (0xE5, 0x00, 0x00);
    rig.Render (1 << 17);
    EXPECT_NEAR (Pitch (rig.Tail (1 << 16), high), high, 0.1);
}

TEST (JX10Engine, WithTheFilterLfoOnTheLevelSwingsAtTheLfoRate)
{
    // The LFO steps by the rate's 32-sample share on every 33rd sample, so it turns at 32/33 of its nominal rate.
    for (const float p19 : { 0.81f, 0.7f })
    {
        SCOPED_TRACE (p19);
        Rig rig;
        PlainSaw (rig);
        rig.Set (9, 1.0f);
        rig.Set (19, p19);
        const double nominal = std::exp (7.0 * p19 - 4.0);
        EXPECT_NEAR (rig.engine.lfoHertz, nominal, 1e-4);
        rig.Send (0x91, 45, 100);
        rig.Render (48000 * 23);
        // The level of every 10 ms, after the first two seconds.
        constexpr int points = 2048;
        std::vector<float> envelope;
        double sum = 0.0;
        for (size_t start = 96000; start + 480 <= rig.out.size() && envelope.size() < points; start += 480)
        {
            envelope.push_back ((float) AudioMeasurement::Rms (rig.out.data() + start, 480));
            sum += envelope.back();
        }
        ASSERT_EQ (envelope.size(), (size_t) points);
        for (auto& e : envelope)
            e -= (float) (sum / points);
        EXPECT_NEAR (AudioMeasurement::PeakFrequency (envelope.data(), points, 100.0, 1.0, 20.0), nominal * 32.0 / 33.0,
                     0.05);
    }
}

TEST (JX10Engine, EnvelopeStagesFollowTheirExponentialLaws)
{
    struct Case
    {
        int32_t parameter;
        float value;
    };
    // Decay (with sustain 0) and release at their rates e^(5.5 - 7.5 v) per second.
    const Case cases[] = { { 16, 0.45f }, { 16, 0.6f }, { 18, 0.45f }, { 18, 0.6f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.parameter) + " " + std::to_string (c.value));
        Rig rig;
        PlainSaw (rig);
        rig.Set (17, 0.0f);
        rig.Set (c.parameter, c.value);
        if (c.parameter == 18)
        {
            rig.Set (16, 1.0f);
            rig.Set (17, 1.0f);
        }
        rig.Send (0x91, 45, 100);
        rig.Render (9600);
        if (c.parameter == 18)
            rig.Send (0x81, 45, 0);
        const size_t from = rig.out.size();
        const double expected = std::exp (5.5 - 7.5 * (double) c.value);
        rig.Render ((int32_t) (48000.0 * 3.0 / expected));
        EXPECT_NEAR (AudioMeasurement::DecayRate (rig.out.data() + from, (int) (rig.out.size() - from), rate, 2048),
                     expected, 0.05 * expected);
    }

    // Below 0.01 the release takes a tenth of the way every sample: gone within a block.
    Rig fast;
    fast.Set (18, 0.005f);
    EXPECT_FLOAT_EQ (fast.engine.releaseCoefficient, 0.1f);
    fast.Send (0x91, 45, 100);
    fast.Render (4800);
    fast.Send (0x81, 45, 0);
    fast.Render (256);
    EXPECT_EQ (fast.engine.activeVoices, 0);
    EXPECT_EQ (fast.out.back(), 0.0f);
}

TEST (JX10Engine, GlideStartsGlideBendAwayAndModesAddTheStepFromThePreviousNote)
{
    // glide bend = (6.604 v - 3.302)^3 semitones; v = 0.5 is none.
    const float oneSemitone = (1.0f + 3.302f) / 6.604f;
    struct Case
    {
        float mode, bend;
        bool holdFirst;
        double semitonesAway;
    };
    const Case cases[] = {
        { 0.0f, oneSemitone, false, 1.0 },   // poly: the bend only
        { 2.0f / 7.0f, 0.5f, true, -7.0 },   // poly legato while the first note is held: from the previous note
        { 2.0f / 7.0f, 0.5f, false, 0.0 },   // poly legato after it was released: no glide
        { 3.0f / 7.0f, 0.5f, false, -7.0 },  // poly glide: from the previous note always
        { 3.0f / 7.0f, oneSemitone, false, -6.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.semitonesAway);
        Rig rig;
        rig.Set (3, c.mode);
        rig.Set (5, c.bend);
        rig.Set (4, 0.5f);
        rig.Send (0x91, 50, 100);
        if (! c.holdFirst)
            rig.Send (0x81, 50, 0);
        rig.Send (0x91, 57, 100);
        rig.Apply();
        const auto& voice = rig.engine.voices[1];
        ASSERT_EQ (voice.note, 57);
        EXPECT_NEAR (std::log2 (voice.targetHalfPeriod / voice.halfPeriod) * 12.0, c.semitonesAway, 1e-3);
    }

    // The distance shrinks by the glide coefficient on every tick (the first on the block's first sample); below
    // 0.02 it is 1 and the pitch jumps to the target at the first tick.
    for (const float glideRate : { 0.5f, 0.01f })
    {
        Rig rig;
        rig.Set (5, oneSemitone);
        rig.Set (4, glideRate);
        const double coefficient = glideRate < 0.02f ? 1.0 : 1.0 - std::exp (-32.0 / rate * std::exp (6.0 - 7.0 * glideRate));
        EXPECT_NEAR (rig.engine.glideCoefficient, coefficient, 1e-6);
        rig.Send (0x91, 57, 100);
        rig.Apply();
        const auto& voice = rig.engine.voices[0];
        const double start = voice.targetHalfPeriod - voice.halfPeriod;
        rig.Render (33 * 5);
        EXPECT_NEAR (voice.targetHalfPeriod - voice.halfPeriod, start * std::pow (1.0 - coefficient, 5.0),
                     1e-4 * voice.targetHalfPeriod);
    }
}

// With oscillator 2 two octaves up, the octave at +2 and the start bent 36 semitones up, a note starts where both
// oscillators still take three samples or more a half cycle, as its own pitch does, and peaks within 6 dB of the
// program's own note at full velocity; oscillator 2 once started a quarter of that short and peaked at +20 dBFS.
TEST (JX10Engine, AFarBentStartStaysWhereBothOscillatorsRenderIt)
{
    for (const int32_t key : { 40, 52, 64, 76, 88 })
    {
        SCOPED_TRACE (key);
        Rig rig;
        rig.Set (1, 1.0f);
        rig.Set (22, 1.0f);
        rig.Set (5, 1.0f);
        rig.Send (0x91, key, 127);
        rig.Apply();
        const auto& voice = rig.engine.voices[0];
        ASSERT_EQ (voice.note, key);
        EXPECT_GE (voice.halfPeriod, 3.0f);
        EXPECT_GE (voice.halfPeriod * voice.detune, 3.0f * (1.0f - 1e-6f));
        rig.Render ((int32_t) rate / 2);
        Rig plain;
        plain.Send (0x91, key, 127);
        plain.Render ((int32_t) rate / 2);
        const double peak = AudioMeasurement::Peak (rig.out.data(), (int) rig.out.size());
        EXPECT_LT (peak, 2.0 * AudioMeasurement::Peak (plain.out.data(), (int) plain.out.size()));
        EXPECT_LT (peak, 1.0);
        EXPECT_GT (AudioMeasurement::Rms (rig.out.data(), (int) rig.out.size()), 1e-3) << "the note sounds";
    }
}

TEST (JX10Engine, PolyVoicesGoToTheQuietestVoiceOutOfItsAttackElseVoice0)
{
    Rig rig;
    for (int32_t k = 0; k < 8; ++k)
        rig.Send (0x91, 50 + k, 100);
    rig.Send (0x91, 70, 100);
    rig.Apply();
    EXPECT_EQ (rig.engine.voices[0].note, 70);
    for (int32_t v = 1; v < 8; ++v)
        EXPECT_EQ (rig.engine.voices[(size_t) v].note, 50 + v);

    // Out of their attack: the lowest level wins, ties keep the lower index; a voice in its attack never does.
    auto& voices = rig.engine.voices;
    const float levels[8] = { 0.5f, 0.3f, 0.1f, 0.3f, 0.1f, 0.05f, 0.9f, 0.7f };
    for (size_t v = 0; v < 8; ++v)
    {
        voices[v].level = levels[v];
        voices[v].target = v == 5 ? 2.0f : 0.5f;
    }
    rig.Send (0x91, 80, 100);
    rig.Apply();
    EXPECT_EQ (voices[2].note, 80);
    EXPECT_EQ (voices[5].note, 55);
}

TEST (JX10Engine, MonoLegatoReturnsToTheLastHeldNoteAndReleasesWithTheLast)
{
    Rig rig;
    rig.Set (3, 6.0f / 7.0f);
    ASSERT_EQ (rig.engine.mode, 6);
    for (const int32_t note : { 50, 53, 57 })
        rig.Send (0x91, note, 100);
    rig.Render (256);
    EXPECT_EQ (rig.engine.voices[0].note, 57);
    const float level = rig.engine.voices[0].level;
    EXPECT_GT (level, 0.001f);
    for (size_t v = 1; v < 8; ++v)
        EXPECT_EQ (rig.engine.voices[v].level, 0.0f) << v;

    const float target = rig.engine.voices[0].target;
    rig.Send (0x81, 57, 0);
    rig.Apply();
    EXPECT_EQ (rig.engine.voices[0].note, 53);
    EXPECT_EQ (rig.engine.voices[0].target, target);
    EXPECT_NEAR (rig.engine.voices[0].targetHalfPeriod / HalfPeriod (53.0), 1.0, 1e-5);

    // A held note that is not sounding just leaves the queue; the last one releases the voice.
    rig.Send (0x81, 50, 0);
    rig.Send (0x91, 60, 0);
    rig.Apply();
    EXPECT_EQ (rig.engine.voices[0].note, 53);
    rig.Send (0x81, 53, 0);
    rig.Apply();
    EXPECT_EQ (rig.engine.voices[0].note, 0);
    EXPECT_EQ (rig.engine.voices[0].target, 0.0f);
}

TEST (JX10Engine, AnIdleEngineWritesExactZerosAndLeavesItsLfoAndNoiseAlone)
{
    Rig rig;
    std::vector<float> left (128, 1.0f), right (128, 1.0f);
    rig.engine.ProcessBlock (left.data(), right.data(), 128);
    EXPECT_EQ (left, std::vector<float> (128, 0.0f));
    EXPECT_EQ (right, std::vector<float> (128, 0.0f));
    EXPECT_EQ (rig.engine.lfoPhase, 0.0f);
    EXPECT_EQ (rig.engine.noiseState, 22222u);

    // A note played and released, then silence again with the LFO and the noise standing still.
    rig.Set (18, 0.005f);
    rig.Send (0x91, 60, 90);
    rig.Render (256);
    rig.Send (0x91, 60, 0);
    rig.Render (256);
    ASSERT_EQ (rig.engine.activeVoices, 0);
    const float phase = rig.engine.lfoPhase;
    const uint32_t noise = rig.engine.noiseState;
    EXPECT_NE (noise, 22222u);
    rig.engine.ProcessBlock (left.data(), right.data(), 128);
    EXPECT_EQ (left, std::vector<float> (128, 0.0f));
    EXPECT_EQ (rig.engine.lfoPhase, phase);
    EXPECT_EQ (rig.engine.noiseState, noise);

    // The generator's law: state * 196314165 + 907633515.
    rig.Send (0x91, 60, 90);
    rig.Render (1);
    EXPECT_EQ (rig.engine.noiseState, noise * 196314165u + 907633515u);
}

TEST (JX10Engine, VelocityOffFixesTheLevelAtVelocity80ButTheOutputStillScales)
{
    Rig rig;
    rig.Set (10, 0.02f);
    rig.Send (0x91, 50, 40);
    rig.Send (0x92, 62, 120);
    rig.Apply();
    const auto& a = rig.engine.voices[0];
    const auto& b = rig.engine.voices[1];
    EXPECT_EQ (a.level1, b.level1);
    EXPECT_FLOAT_EQ (a.velocityGain, 40.0f / 127.0f);
    EXPECT_FLOAT_EQ (b.velocityGain, 120.0f / 127.0f);
    EXPECT_EQ (a.channel, 2);
    EXPECT_EQ (b.channel, 3);

    // With velocity on, the level grows with the played velocity.
    Rig on;
    on.Set (10, 0.8f);
    on.Send (0x91, 50, 40);
    on.Send (0x91, 62, 120);
    on.Apply();
    EXPECT_LT (on.engine.voices[0].level1, on.engine.voices[1].level1);
}

TEST (JX10Engine, ChannelPressureOnAnyChannelSetsTheOneDepth)
{
    Rig rig;
    rig.Send (0xD4, 100);
    EXPECT_FLOAT_EQ (rig.engine.pressureDepth, 0.00001f * 100.0f * 100.0f);
    rig.Send (0xD1, 0);
    EXPECT_EQ (rig.engine.pressureDepth, 0.0f);
    // System messages and short messages are ignored.
    const uint8_t system[3] = { 0xF0, 0x10, 0x10 };
    rig.engine.HandleMidiMessage (system, 3);
    rig.engine.HandleMidiMessage (nullptr, 0);
    EXPECT_EQ (rig.engine.pressureDepth, 0.0f);
}

TEST (JX10Engine, AFloodOfNoteMessagesIsAppliedInOrderWithoutAllocating)
{
    Rig rig;
    rig.Render (128);
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audio;
        // 300 messages before one block: every key struck and released, then three held.
        for (int32_t k = 0; k < 147; ++k)
        {
            rig.Send (0x91, 20 + (k % 80), 100);
            rig.Send (0x81, 20 + (k % 80), 0);
        }
        for (const int32_t key : { 60, 64, 67 })
            rig.Send (0x91, key, 100);
        float left[128], right[128];
        rig.engine.ProcessBlock (left, right, 128);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    int32_t held = 0;
    for (const auto& v : rig.engine.voices)
        if (v.note != 0)
        {
            ++held;
            EXPECT_TRUE (v.note == 60 || v.note == 64 || v.note == 67) << v.note;
        }
    EXPECT_EQ (held, 3);
}

TEST (JX10Engine, ValueTextsUseTheirFormatsAndFitEightCharacters)
{
    struct Case
    {
        int32_t index;
        float value;
        const char* text;
    };
    const Case cases[] = {
        { 0, 1.0f, "  50:50" }, { 0, 0.0f, " 100: 0" }, { 1, 0.5f, "0" },       { 1, 0.0f, "-24" },
        { 2, 0.5f, "0.0" },     { 2, 1.0f, "50.0" },    { 3, 0.45f, "45" },     { 5, 0.5f, "0.00" },
        { 5, 1.0f, "36.00" },   { 6, 0.3f, "30.0" },    { 8, 0.7f, "40.0" },    { 10, 0.04f, "   OFF  " },
        { 10, 0.63f, "26" },    { 14, 0.25f, "25" },    { 19, 0.81f, "5.312" }, { 20, 0.2f, "PWM  60" },
        { 20, 0.5f, "      0" }, { 20, 1.0f, "    100" }, { 22, 1.0f, "2" },    { 22, 0.0f, "-2" },
        { 22, 0.5f, "0" },      { 23, 0.5f, "0.0" },
    };
    for (const auto& c : cases)
    {
        char text[9];
        std::memset (text, 'x', sizeof (text));
        JX10Engine::FormatParameterValue (c.index, c.value, text);
        EXPECT_STREQ (text, c.text) << c.index << " " << c.value;
    }
    // Longer texts are cut after eight characters.
    char text[9];
    JX10Engine::FormatParameterValue (6, 10000.0f, text);
    EXPECT_STREQ (text, "1000000.");
}

TEST (JX10Engine, TheBankHoldsTheFortyFivePrograms)
{
    const JX10Engine engine;
    ASSERT_EQ (engine.programs.size(), 45u);
    EXPECT_STREQ (engine.programs[0].programName, "Solid Backing");
    EXPECT_STREQ (engine.programs[24].programName, "Whistler");
    EXPECT_STREQ (engine.programs[44].programName, "Squelchy Frog");

    // Two rows in full.
    const float solid[24] = { 1.0f, 0.26f, 0.14f, 0.0f, 0.35f, 0.5f, 0.3f, 0.25f, 0.7f, 0.0f, 0.63f, 0.0f,
                              0.35f, 0.0f, 0.25f, 0.0f, 0.5f, 1.0f, 0.3f, 0.81f, 0.5f, 0.5f, 0.5f, 0.5f };
    const float frog[24] = { 0.5f, 0.41f, 0.23f, 0.45f, 0.77f, 0.0f, 0.4f, 0.65f, 0.95f, 0.0f, 0.5f, 0.33f,
                             0.5f, 0.0f, 0.25f, 0.0f, 0.7f, 0.65f, 0.18f, 0.32f, 1.0f, 0.0f, 0.06f, 0.5f };
    for (int32_t i = 0; i < 24; ++i)
    {
        EXPECT_EQ (engine.programs[0].values[i], solid[i]) << i;
        EXPECT_EQ (engine.programs[44].values[i], frog[i]) << i;
    }

    // Tuning is centred everywhere; every value lies in 0..1; the voice modes are those the bank is known for.
    std::array<int32_t, 45> modes {};
    for (const int32_t p : { 4, 7 })
        modes[(size_t) p] = 1;
    modes[31] = 2;
    for (const int32_t p : { 5, 25, 38, 44 })
        modes[(size_t) p] = 3;
    for (const int32_t p : { 16, 18, 19, 20, 22 })
        modes[(size_t) p] = 5;
    for (const int32_t p : { 9, 10, 13, 14, 15, 21, 23, 32 })
        modes[(size_t) p] = 6;
    for (const int32_t p : { 6, 11 })
        modes[(size_t) p] = 7;
    for (int32_t p = 0; p < 45; ++p)
    {
        const auto& program = engine.programs[(size_t) p];
        EXPECT_EQ (program.values[23], 0.5f) << p;
        EXPECT_EQ (JX10Engine::Mode (program.values[3]), modes[(size_t) p]) << p;
        for (const float v : program.values)
            EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << p;
        EXPECT_GT (std::strlen (program.programName), 0u) << p;
    }
}
