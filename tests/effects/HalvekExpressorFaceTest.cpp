/*
 * Draws the expressor and harmonics faces against fake APIs and checks their texts, their clicks
 * and what they leave in the saved state. The header test reads recorded draw calls, while the
 * others run whole processors through Draw. Values travel both ways: a click on a slider changes
 * the expressor's program, and drawing copies the program's values into the module's knobs. That
 * is why the tests draw a frame before they look at a knob. The state test builds on the same
 * copying to tell mirrored knob values from values set by something else.
 */
#include "modules/effects/halvek/HalvekExpressorModule.h"
#include "modules/effects/halvek/HalvekHarmonicsModule.h"

#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/ModuleStateText.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 5;
    constexpr int width = 400;
    constexpr int height = 400;

    // Records what the faces draw instead of rasterising it.
    class RecordingCabledAPI : public CabledModuleAPI
    {
    public:
        RecordingCabledAPI() : CabledModuleAPI (host) {}
        Texture* CreateTexture (int) override
        {
            // The API owns the textures and hands out plain pointers. These stay valid as the
            // vector grows, because only the unique_ptrs move. The API has to outlive the module
            // that draws on them, so the tests declare it first.
            textures.push_back (std::make_unique<RecordingTexture>());
            return textures.back().get();
        }
        std::vector<std::unique_ptr<RecordingTexture>> textures;
    };

    std::vector<std::string> Texts (const Texture* texture)
    {
        std::vector<std::string> texts;
        // The cast is unchecked, so the texture must be one that RecordingCabledAPI created.
        for (const auto* call : static_cast<const RecordingTexture*> (texture)->Find ("DrawText"))
            texts.push_back (call->text);
        return texts;
    }

    // The header's texts after the title.
    std::vector<std::string> HarmonicTexts (const Texture* header)
    {
        auto texts = Texts (header);
        // Sixteen texts are eight pairs of name and interval. The min keeps the start inside the
        // vector when fewer were drawn, so a short header fails the comparison instead of reading
        // before the beginning.
        return std::vector<std::string> (texts.end() - std::min<size_t> (16, texts.size()), texts.end());
    }
}

TEST (HalvekHarmonicFaces, TheHeadersNameTheHarmonicsAndTheirIntervals)
{
    RecordingCabledAPI api;
    HalvekHarmonicsModule harmonics (api);
    harmonics.DrawHeader ({});
    EXPECT_EQ (HarmonicTexts (harmonics.headerTexture),
               (std::vector<std::string> { "H1", "Root", "H2", "Oct", "H3", "Fifth", "H4", "Oct", "H5", "Third", "H6",
                                           "Fifth", "H7", "b7th", "H8+.", "Highs" }));
    EXPECT_EQ (harmonics.GetPanelSize (0, 4).width, 3.0f);

    RecordingCabledAPI expressorApi;
    HalvekExpressorModule expressor (expressorApi);
    // This module is built without its processor, so the test attaches the program by hand,
    // together with the callbacks that work on it.
    expressor.SetProgram (ExpressorProgram::callbacks, &expressor.Program());
    expressor.DrawHeader ({});
    EXPECT_EQ (HarmonicTexts (expressor.headerTexture),
               (std::vector<std::string> { "H1", "Root", "H2", "Oct", "H3", "Fifth", "H4", "Oct", "H5", "Third", "H6",
                                           "Fifth", "H7", "b7th", "H8", "Oct" }));
    EXPECT_EQ (expressor.GetPanelSize (0, 4).width, 4.0f);

    RecordingTexture knob;
    expressor.Program().SetParameter (0, 0.8);
    // The program and the knob hold separate values, and no full frame is drawn here to bring them
    // together, so both are set.
    expressorApi.SetParameterValue (host, 0, 0.8f);
    expressor.DrawParameter (0, &knob, false);
    ASSERT_EQ (knob.Find ("DrawParameterKnob").size(), 1u);
    // The text gives twice the distance from the middle: (0.8 - 0.5) × 2 = 60%.
    EXPECT_EQ (knob.Find ("DrawParameterKnob")[0]->text, "SUSTAIN|60% LONGER");
}

TEST (HalvekHarmonicFaces, ASliderClickReachesTheProgramAndTheKnobsMirrorIt)
{
    FaceModuleAPI api (host);
    HalvekExpressorProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    auto& program = processor.GetExpressor().Program();
    const Sprite panel = Rect (0.0f, 0.0f, (float) width, (float) height);
    const auto draw = [&] (const MouseState& mouse)
    {
        FakeRenderLoop loop;
        loop.frame = 1;
        processor.Draw (panel, Sprite {}, mouse, KeyState {}, loop);
    };

    program.SetParameter (0, 0.8);
    draw ({});
    EXPECT_FLOAT_EQ (StoredModulationValue (api.own[0]), 0.8f);
    // Knob 7 shows the level the program starts with, which is full.
    EXPECT_FLOAT_EQ (StoredModulationValue (api.own[7]), 1.0f);

    // Harmonic 3's column: area x from 100 (a quarter of the width), 300 wide; the slider's track from y 108, 156 high.
    const float inner = 0.9f * 300.0f;
    // 100 + 15 + 67.5 + 15 = 197.5, cut to pixel 197.
    const int x = (int) (100.0f + 0.05f * 300.0f + 2 * 0.125f * inner + 0.5f * inner / 9.0f);
    // 108 + 117 = 225, three quarters of the way down the track. The top stands for 1, so the
    // click asks for 0.25.
    const int y = (int) (0.27f * height + 0.75f * 0.39f * height);
    draw (Gesture::Click (x, y));
    // One pixel of the 156 high track is worth about 0.006, so the tolerance covers a few pixels
    // of rounding.
    EXPECT_NEAR (program.GetParameter (7), 0.25, 0.02);
    // The neighbouring column keeps its full level, so the click reached the intended slider alone
    // of the two.
    EXPECT_EQ (program.GetParameter (6), 1.0);
    // A frame without a click, after which the knob must show the value the click gave the
    // program.
    draw ({});
    EXPECT_NEAR (StoredModulationValue (api.own[7]), 0.25f, 0.02f);
}

// Loaded, the face copies the program's values into all twenty knobs every frame, the five past the program's as the
// 0 it answers for them: that is no change of the module's state, which keeps the fifteen program lines alone; a
// value something else gives one of those knobs is kept until the face copies over it, and a cable is kept.
TEST (HalvekHarmonicFaces, TheKnobsCopiedFromTheProgramStayOutOfTheStateButWhatElseMovesThemIsKept)
{
    std::string lines;
    for (int32_t i = 0; i < ExpressorProgram::parameterCount; ++i)
        lines += std::string (ExpressorProgram::GetParameterName (i)) + " : 0.30\n";
    const SavedModuleState saved (host, "Halvek Expressor", lines);
    FaceModuleAPI api (host);
    HalvekExpressorProcessor processor (api, host, saved.data);
    // As the module factory leaves it, which then tells what moved since.
    processor.RestoreFrameworkState (saved.data);
    processor.PrepareModule (48000, 128);
    // Writes the state afresh on each call, either in the form meant for comparing or in the form
    // that is saved.
    const auto state = [&] (bool comparable)
    {
        ByteBuffer writer;
        EXPECT_TRUE (comparable ? processor.SaveComparableState (writer, nullptr)
                                : processor.SaveState (writer, nullptr, false));
        return std::string (writer.View());
    };
    const auto draw = [&]
    {
        FakeRenderLoop loop;
        loop.frame = 1;
        processor.Draw (Rect (0.0f, 0.0f, (float) width, (float) height), Sprite {}, MouseState {}, KeyState {}, loop);
    };
    // Taken before the first draw, so a copy that counted as a change would show as a difference.
    const std::string loaded = state (true);

    draw();
    // Knob 19 lies past the fifteen parameters and gets the program's 0. Without this check the
    // comparison below would also pass if no copying had taken place.
    ASSERT_EQ (StoredModulationValue (api.own[19]), 0.0f) << "the face copied nothing";
    EXPECT_EQ (state (true), loaded);
    EXPECT_EQ (state (false).find ("knob"), std::string::npos) << state (false);

    // Knob 17 has no program parameter behind it either, so 0.72 can only come from outside, and
    // the next draw puts 0 over it.
    api.SetParameterValue (host, 17, 0.72f);
    EXPECT_NE (state (false).find ("knob17 : 0.72"), std::string::npos) << state (false);
    EXPECT_NE (state (true), loaded);
    draw();
    EXPECT_EQ (state (true), loaded);

    ASSERT_TRUE (api.ConnectCable (CabledModuleAPI::driverHost, 0, host, 17));
    // Unlike the plain value before, the cable has to survive a draw.
    draw();
    EXPECT_NE (state (false).find ("knob17 : Cable"), std::string::npos) << state (false);
    EXPECT_NE (state (true), loaded);
}

TEST (HalvekHarmonicFaces, TheFacesDrawTheirSliders)
{
    FaceModuleAPI api (host);
    HalvekExpressorProcessor expressor (api, host, LoadData {});
    expressor.PrepareModule (48000, 128);
    FaceSnapshot expressorFace (expressor, width, height);
    ASSERT_TRUE (expressorFace.Play ({}));
    EXPECT_TRUE (expressorFace.Save ("halvek-expressor-face").existsAsFile());

    FaceModuleAPI harmonicsApi (host);
    HalvekHarmonicsProcessor harmonics (harmonicsApi, host, LoadData {});
    harmonics.PrepareModule (48000, 128);
    // The harmonics face is drawn 300 wide against the expressor's 400, the same 3 to 4 as their
    // panel sizes.
    FaceSnapshot harmonicsFace (harmonics, 300, height);
    ASSERT_TRUE (harmonicsFace.Play ({}));
    EXPECT_TRUE (harmonicsFace.Save ("harmonics-face").existsAsFile());
}
