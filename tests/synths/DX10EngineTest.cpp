/*
 * Drives a DX10 engine directly, with no module or rig around it, and reads its public voice and
 * LFO fields after each step. Notes come in by two paths: HandleNote starts or releases them at
 * once, while Render sends raw MIDI bytes through RenderBlock. The voice tests go by index, so
 * they rely on a new engine filling its voices from 0 upwards. Tests that check pitch set
 * sampleRate and call Update before the first note.
 */
#include "modules/synths/ported/DX10.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{
    // A JUCE buffer keeps events of one sample in the order they were added, so with every message
    // at sample 0 the list order is the playing order.
    juce::MidiBuffer Messages (std::initializer_list<std::array<uint8_t, 3>> messages)
    {
        juce::MidiBuffer buffer;
        for (const auto& m : messages)
            buffer.addEvent (m.data(), 3, 0);
        return buffer;
    }

    std::vector<float> Render (DX10& engine, int frames, const juce::MidiBuffer& midi = {})
    {
        std::vector<float> left ((size_t) frames), right ((size_t) frames);
        engine.RenderBlock (left.data(), right.data(), frames, midi);
        EXPECT_EQ (left, right);
        return left;
    }
}

TEST (DX10Engine, WithNoVoiceAndNoMessageTheOutputIsExactZerosAndTheLfoStandsStill)
{
    DX10 engine;
    engine.sampleRate = 48000.0f;
    engine.Update();
    // Filled with ones, so the zeros checked below must have been written by the engine.
    std::vector<float> left (128, 1.0f), right (128, 1.0f);
    engine.RenderBlock (left.data(), right.data(), 128, {});
    EXPECT_EQ (left, std::vector<float> (128, 0.0f));
    EXPECT_EQ (right, std::vector<float> (128, 0.0f));
    EXPECT_EQ (engine.lfoSine, 0.0f);
    EXPECT_EQ (engine.lfoCosine, 1.0f);
    EXPECT_EQ (engine.lfoCountdown, 0);

    // A note sounds, and once it has died away the engine is silent and still again.
    Render (engine, 128, Messages ({ { 0x92, 60, 100 }, { 0x82, 60, 0 } }));
    // The note is released on the sample it starts. The cap of 100 blocks, 12800 frames, ends the
    // loop even if the voice never stops, and the assertion then reports it.
    for (int b = 0; b < 100 && engine.activeVoices > 0; ++b)
        Render (engine, 128);
    ASSERT_EQ (engine.activeVoices, 0);
    const float sine = engine.lfoSine, cosine = engine.lfoCosine;
    EXPECT_EQ (Render (engine, 128), std::vector<float> (128, 0.0f));
    EXPECT_EQ (engine.lfoSine, sine);
    EXPECT_EQ (engine.lfoCosine, cosine);
}

TEST (DX10Engine, TheQuietestVoiceTakesANewNote)
{
    DX10 engine;
    // Velocities run from 20 to 90, so voice 0 is the softest; nothing is rendered in between that
    // could change the levels.
    for (int k = 0; k < 8; ++k)
        engine.HandleNote (50 + k, 20 + 10 * k);
    for (int v = 0; v < 8; ++v)
        EXPECT_EQ (engine.voices[(size_t) v].key, 50 + v);
    // The first note, the softest, is the quietest voice.
    engine.HandleNote (70, 100);
    EXPECT_EQ (engine.voices[0].key, 70);

    // Equal levels: the lowest index. Every level at 1 or more: voice 0.
    for (auto& v : engine.voices)
        v.level = 0.5f;
    engine.HandleNote (80, 100);
    EXPECT_EQ (engine.voices[0].key, 80);
    for (auto& v : engine.voices)
        v.level = 1.0f;
    engine.voices[0].key = 1;
    engine.HandleNote (81, 100);
    EXPECT_EQ (engine.voices[0].key, 81);
}

TEST (DX10Engine, AReleaseReachesEveryVoiceOfItsKeyAndNoOther)
{
    DX10 engine;
    engine.HandleNote (60, 100);
    engine.HandleNote (60, 90);
    engine.HandleNote (64, 100);
    const auto before = engine.voices;
    // Velocity 0 is a release, and no voice holds key 61, so the three factors must stay as
    // copied.
    engine.HandleNote (61, 0);
    for (size_t v = 0; v < 3; ++v)
        EXPECT_EQ (engine.voices[v].levelFactor, before[v].levelFactor);

    engine.HandleNote (60, 0);
    EXPECT_EQ (engine.voices[0].modTarget, 0.0f);
    EXPECT_EQ (engine.voices[1].modTarget, 0.0f);
    EXPECT_NE (engine.voices[2].modTarget, 0.0f);
    EXPECT_EQ (engine.voices[0].levelFactor, engine.voices[1].levelFactor);
    EXPECT_NE (engine.voices[0].levelFactor, before[0].levelFactor);
}

TEST (DX10Engine, RatiosFollowTheCoarseAndFineKnobs)
{
    const std::pair<float, float> coarse[] = { { 0.0f, 0.0f }, { 0.16f, 1.0f }, { 0.23f, 2.0f }, { 0.28f, 3.0f },
                                               { 1.0f, 40.0f } };
    for (const auto& [p, ratio] : coarse)
        EXPECT_EQ (DX10::CoarseRatio (p), ratio) << p;
    // Below 0.5 the ratio is 0.2 p^2; from there it goes in steps. The 1e-6 puts the knob just
    // past the edge of the last step, clear of rounding.
    const std::pair<float, float> fine[] = { { 0.0f, 0.0f }, { 0.49f, 0.2f * 0.49f * 0.49f }, { 0.5f, 0.25f },
                                             { 0.57f, 1.0f / 3.0f }, { 0.68f, 0.5f }, { 0.8f, 2.0f / 3.0f },
                                             { 8.0f / 8.9f + 1e-6f, 0.75f }, { 1.0f, 0.75f } };
    for (const auto& [p, ratio] : fine)
        EXPECT_FLOAT_EQ (DX10::FineRatio (p), ratio) << p;
}

TEST (DX10Engine, ABendBeforeANoteBendsItAndSoundingNotesKeepTheirPitch)
{
    DX10 engine;
    engine.sampleRate = 48000.0f;
    engine.Update();
    // Full bend up: two semitones, by the linear law 1 + 8191 * 0.000014951.
    Render (engine, 16, Messages ({ { 0xE2, 0x7F, 0x7F }, { 0x92, 69, 100 } }));
    // The bytes give 127 + 128 * 127 = 16383, which is 8191 above the centre of 8192. A phaseStep
    // of 2 is one whole cycle per sample, hence the division by 2.
    const float bent = engine.voices[0].phaseStep;
    EXPECT_NEAR (bent * 48000.0f / 2.0f, 440.0f * 1.12246f, 0.01f);
    Render (engine, 16, Messages ({ { 0xE2, 0x00, 0x40 } }));
    EXPECT_EQ (engine.voices[0].phaseStep, bent);
    Render (engine, 16, Messages ({ { 0x93, 69, 100 } }));
    EXPECT_NEAR (engine.voices[1].phaseStep * 48000.0f / 2.0f, 440.0f, 0.01f);
}
