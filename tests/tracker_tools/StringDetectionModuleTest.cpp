#include "trackers/modules/StringDetectionModule.h"

#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/pluck/PluckedString.h"
#include "tests/tracker_tools/ToolTestSupport.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>

namespace
{
    constexpr int32_t detectionRate = 48000;
    constexpr int32_t standardTuning[6] = { 40, 45, 50, 55, 59, 64 };
    // Blocks from a pluck until the analysis window (2222 samples) holds only the note.
    constexpr int32_t settleBlocks = 18;

    struct Detector
    {
        Detector() { module.Prepare (false, detectionRate, 128); }

        // One 128-sample block of the signal from first with the frame; what the module returns.
        SkelmorFrame* Block (const std::vector<float>& signal, size_t first, SkelmorFrame* frame)
        {
            auto block = MonoBlock (signal, first, 128);
            return module.Process (&block, frame, nullptr);
        }

        // Plays the signal from its start in blocks; the voice appears (age 1) once the window has settled and
        // ages after that. Answers the module's frame of the block in which the voice started.
        SkelmorFrame Play (const std::vector<float>& signal, SkelmorFrame::Voice voice, int32_t blocks = 24)
        {
            SkelmorFrame atStart;
            auto frame = std::make_unique<SkelmorFrame>();
            for (int32_t b = 0; b < blocks; ++b)
            {
                if (b >= settleBlocks)
                {
                    voice.age = b - settleBlocks + 1;
                    frame->voices[0] = voice;
                    frame->count = 1;
                }
                SkelmorFrame* out = Block (signal, (size_t) b * 128, frame.get());
                if (b == settleBlocks && out != nullptr)
                    atStart = *out;
            }
            return atStart;
        }

        ToolTestAPI api;
        StringDetectionModule module { api };
    };

    // A guitar whose strings differ as real ones do: the pick and the pickup stay put on the body while the fret
    // shortens the string, and the wound strings are stiffer and darker.
    std::vector<float> PluckString (int32_t string, int32_t fret, uint32_t seed, float velocity = 0.8f)
    {
        const double length = std::pow (2.0, -fret / 12.0);
        PluckedString::Settings settings;
        settings.pickPosition = 0.12 / length;
        settings.pickupPosition = 0.2 / length;
        settings.inharmonicity = string < 3 ? 0.5 - 0.1 * string : 0.05;
        settings.brightness = string < 3 ? 0.4 : 0.8;
        settings.decaySeconds = 4.0 - 0.4 * string;
        PluckedString voice (detectionRate);
        voice.Pluck (standardTuning[string] + fret, velocity, settings, seed);
        std::vector<float> samples (24 * 128);
        for (auto& sample : samples)
            sample = 0.2f * voice.Next();
        return samples;
    }

    float EntrySum (const StringDetectionModule& module, int32_t string, int32_t fret)
    {
        float sum = 0.0f;
        for (int32_t j = 0; j < StringDetectionModule::entryCount; ++j)
            sum += module.GetTemplate (string, fret, j);
        return sum;
    }
}

TEST (StringDetectionModule, ModelTemplatesFallOffFasterUpTheNeck)
{
    float open[12], twelfth[12], high[12];
    // E2 (82.4 Hz) has 157 harmonics below 13 kHz; at fret 0 all weigh 1, so each stored entry is 1/157.
    StringDetectionModule::ModelTemplate (40, 0, open);
    EXPECT_EQ (open[0], 0.0f);
    for (int j = 1; j < 12; ++j)
        EXPECT_NEAR (open[j], 1.0f / 157.0f, 1e-7f) << j;

    // At fret 12 entry 1 is 2^-4 and entry j (j >= 2) is (1/j)^4, over the same series sum.
    StringDetectionModule::ModelTemplate (52, 12, twelfth);
    EXPECT_NEAR (twelfth[1] / twelfth[2], 1.0f, 1e-6f);
    EXPECT_NEAR (twelfth[2] / twelfth[3], std::pow (1.5f, 4.0f), 1e-4f);
    EXPECT_NEAR (twelfth[1], (1.0f / 16.0f) / (1.0f / 16.0f + 0.082323f), 1e-4f);

    // Above 13 kHz no harmonic: the template stays zero.
    StringDetectionModule::ModelTemplate (136, 0, high);
    EXPECT_EQ (std::accumulate (std::begin (high), std::end (high), 0.0f), 0.0f);

    // The module builds its templates from the string tuning: string 2 (D3, 50) at fret 12 is note 62.
    Detector d;
    float d4[12];
    StringDetectionModule::ModelTemplate (62, 12, d4);
    EXPECT_FLOAT_EQ (d.module.GetTemplate (2, 12, 1), d4[1]);
    EXPECT_EQ (d.api.log.size(), 1u);
    EXPECT_EQ (d.api.log[0].rfind ("help 0 1 'String detection generally doesnt work", 0), 0u) << d.api.log[0];
    EXPECT_FLOAT_EQ (d.api.GetParameterValue (0, 1, false), 0.5f);
}

TEST (StringDetectionModule, OnlyFullBlocksGiveAFrameAndEndedNotesLeaveTheOutput)
{
    Detector d;
    auto frame = std::make_unique<SkelmorFrame>();
    const std::vector<float> silence (256, 0.0f);
    auto shortBlock = MonoBlock (silence, 0, 64);
    EXPECT_EQ (d.module.Process (&shortBlock, frame.get(), nullptr), nullptr);

    // A placed note stays while its id is in the input, and goes with it.
    const auto tone = HarmonicTone (detectionRate, 43.0, 0.2, 0.0);
    frame->voices[0] = TestVoice (7, 43, 43.0f, 60.0f, 1);
    frame->count = 1;
    for (int b = 0; b < settleBlocks; ++b)
        d.Block (tone, (size_t) b * 128, nullptr);
    SkelmorFrame* out = d.Block (tone, settleBlocks * 128, frame.get());
    ASSERT_EQ (out, &d.module.GetOutput());
    ASSERT_EQ (out->count, 1);
    EXPECT_EQ (out->voices[0].string, 0);
    EXPECT_EQ (out->voices[0].age, 1);
    EXPECT_FLOAT_EQ (out->voices[0].strike, 60.0f);
    EXPECT_EQ (d.module.GetStringActivity (0), 1.0f);

    frame->count = 0;
    out = d.Block (tone, 0, frame.get());
    ASSERT_NE (out, nullptr);
    EXPECT_EQ (out->count, 0);
    EXPECT_EQ (d.module.GetStringActivity (0), 0.0f);
}

TEST (StringDetectionModule, DropsNotesNoStringCanPlay)
{
    Detector d;
    // Below the low E, and 24 frets above the high E.
    for (const int key : { 39, 88 })
    {
        const auto tone = HarmonicTone (detectionRate, key, 0.6, 0.0);
        const SkelmorFrame out = d.Play (tone, TestVoice (key, key, (float) key, 50.0f, 1));
        EXPECT_EQ (out.count, 0) << key;
    }
    // 23 frets above the high E is still on the neck.
    const auto tone = HarmonicTone (detectionRate, 87.0, 0.6, 0.0);
    const SkelmorFrame out = d.Play (tone, TestVoice (87, 87, 87.0f, 50.0f, 1));
    ASSERT_EQ (out.count, 1);
    EXPECT_EQ (out.voices[0].string, 5);
}

TEST (StringDetectionModule, ASecondNoteOnASoundingStringTakesItOnlyWhenLouder)
{
    struct Case
    {
        float secondPressure;
        int32_t keptNid;
        const char* logged;
    };
    // Keys 41 and 43 lie only on the low E string.
    for (const Case c : { Case { 80.0f, 2, "String detetion: string takeover, lost note" },
                          Case { 50.0f, 1, "String detetion: string takeover, skip note" },
                          Case { 20.0f, 1, "String detetion: string takeover, skip note" } })
    {
        SCOPED_TRACE (c.secondPressure);
        Detector d;
        const auto tone = HarmonicTone (detectionRate, 41.0, 0.6, 0.0);
        auto frame = std::make_unique<SkelmorFrame>();
        for (int b = 0; b < settleBlocks; ++b)
            d.Block (tone, (size_t) b * 128, nullptr);
        frame->voices[0] = TestVoice (1, 41, 41.0f, 50.0f, 1);
        frame->count = 1;
        d.Block (tone, settleBlocks * 128, frame.get());

        frame->voices[0].age = 2;
        frame->voices[1] = TestVoice (2, 43, 43.0f, c.secondPressure, 1);
        frame->count = 2;
        SkelmorFrame* out = d.Block (tone, (settleBlocks + 1) * 128, frame.get());
        ASSERT_NE (out, nullptr);
        ASSERT_EQ (out->count, 1);
        EXPECT_EQ (out->voices[0].nid, c.keptNid);
        // The audio thread only counts; the message thread logs.
        EXPECT_TRUE (d.api.logged.empty());
        d.module.LogTakeovers();
        d.module.LogTakeovers();
        ASSERT_EQ (d.api.logged.size(), 1u);
        EXPECT_EQ (d.api.logged[0].first, c.logged);
        EXPECT_TRUE (d.api.logged[0].second);
    }
}

TEST (StringDetectionModule, LearningStoresNormalisedTemplatesOfFretsOnTheNeckOnly)
{
    Detector d;
    d.module.StartLearning (2);
    EXPECT_EQ (d.module.GetLearnString(), 2);

    // 30 frets above the D string: nothing stored, and the string's templates were cleared on entry.
    const auto high = HarmonicTone (detectionRate, 80.0, 0.6, 0.0);
    SkelmorFrame* passed = nullptr;
    {
        auto frame = std::make_unique<SkelmorFrame>();
        for (int b = 0; b < 24; ++b)
        {
            frame->voices[0] = TestVoice (1, 80, 80.0f, 50.0f, b - settleBlocks + 1);
            frame->count = b >= settleBlocks ? 1 : 0;
            passed = d.Block (high, (size_t) b * 128, frame.get());
            ASSERT_EQ (passed, frame.get());
        }
    }
    for (int k = 0; k < StringDetectionModule::fretCount; ++k)
        EXPECT_EQ (EntrySum (d.module, 2, k), 0.0f) << k;
    EXPECT_GT (EntrySum (d.module, 1, 5), 0.0f);

    // Fret 5: twelve values summing to 1.
    d.Play (HarmonicTone (detectionRate, 55.0, 0.6, 0.0), TestVoice (2, 55, 55.0f, 50.0f, 1));
    EXPECT_NEAR (EntrySum (d.module, 2, 5), 1.0f, 1e-5f);
    EXPECT_GT (d.module.GetTemplate (2, 5, 1), d.module.GetTemplate (2, 5, 6));

    d.module.StopLearning();
    EXPECT_EQ (d.module.GetLearnString(), -1);
    EXPECT_NEAR (EntrySum (d.module, 2, 5), 1.0f, 1e-5f);
}

TEST (StringDetectionModule, LearnsThenRecognisesTheStringOfPluckedSingleNotes)
{
    Detector d;
    // Each pitch below is playable on two neighbouring strings: open on the higher one, fretted on the lower.
    struct Place
    {
        int32_t string;
        int32_t fret;
    };
    const Place places[] = { { 1, 5 }, { 2, 0 }, { 2, 5 }, { 3, 0 }, { 0, 5 }, { 1, 0 }, { 3, 4 }, { 4, 0 } };

    uint32_t seed = 1;
    for (int32_t string = 0; string < 5; ++string)
    {
        d.module.StartLearning (string);
        for (const Place& p : places)
            if (p.string == string)
            {
                const int32_t key = standardTuning[p.string] + p.fret;
                ++seed;
                d.Play (PluckString (p.string, p.fret, seed), TestVoice ((int32_t) seed, key, (float) key, 60.0f, 1));
            }
        d.module.StopLearning();
    }

    for (const Place& p : places)
    {
        SCOPED_TRACE (::testing::Message() << "string " << p.string << " fret " << p.fret);
        const int32_t key = standardTuning[p.string] + p.fret;
        ++seed;
        const SkelmorFrame out = d.Play (PluckString (p.string, p.fret, 1000 + seed, 0.6f),
                                         TestVoice ((int32_t) (1000 + seed), key, (float) key, 40.0f, 1));
        ASSERT_EQ (out.count, 1);
        EXPECT_EQ (out.voices[0].string, p.string);
        EXPECT_EQ (out.voices[0].key, key);
    }
}

TEST (StringDetectionModule, FaceClickLearnsTheStringUnderTheMouseAndAnyClickEndsLearning)
{
    Detector d;
    FakeRenderLoop loop;
    const Sprite face { 0.0f, 0.0f, 240.0f, 600.0f };
    // The string panel spans y 132..264, 22 pixels a row, string 5 on top.
    MouseState mouse;
    mouse.x = 100;
    mouse.y = 132 + 22 * 3 + 5;
    mouse.clicked = 1;
    d.module.Render (face, mouse, loop);
    EXPECT_EQ (d.module.GetLearnString(), 2);

    // The clearing waits for the audio thread.
    const std::vector<float> silence (128, 0.0f);
    d.Block (silence, 0, nullptr);
    EXPECT_EQ (EntrySum (d.module, 2, 0), 0.0f);
    EXPECT_GT (EntrySum (d.module, 3, 0), 0.0f);

    mouse.y = 140;
    d.module.Render (face, mouse, loop);
    EXPECT_EQ (d.module.GetLearnString(), -1);

    // A click another view took does nothing.
    mouse.mouseTaken = 1;
    d.module.Render (face, mouse, loop);
    EXPECT_EQ (d.module.GetLearnString(), -1);
}

TEST (StringDetectionModule, SavesOnlyThePickupKnobAndRestoresIt)
{
    std::string text;
    {
        Detector d;
        StoreModulationValue (d.api.sources[1], 0.75f);
        ByteBuffer saved;
        EXPECT_TRUE (d.module.SaveState (saved, nullptr, false));
        int32_t depth = 0;
        text = FormatIndentedText (saved, depth);
    }
    EXPECT_EQ (text, "pickup : 0.75\n");

    Detector d;
    EXPECT_FLOAT_EQ (d.api.GetParameterValue (0, 1, false), 0.5f);
    const std::string block = "module : String Detection\n{\n" + text + "}\n";
    TextTreePool pool;
    TextTreeParser parser (block.data(), (int32_t) block.size(), &pool);
    LoadData state;
    state.state = parser.ParseNode (nullptr);
    ASSERT_NE (state.state, nullptr);
    EXPECT_TRUE (d.module.LoadState (state));
    EXPECT_FLOAT_EQ (d.api.GetParameterValue (0, 1, false), 0.75f);
}
