#include "modules/effects/halvek/HalvekExpressorModule.h"
#include "modules/effects/halvek/HalvekHarmonicsModule.h"

#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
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
            textures.push_back (std::make_unique<RecordingTexture>());
            return textures.back().get();
        }
        std::vector<std::unique_ptr<RecordingTexture>> textures;
    };

    std::vector<std::string> Texts (const Texture* texture)
    {
        std::vector<std::string> texts;
        for (const auto* call : static_cast<const RecordingTexture*> (texture)->Find ("DrawText"))
            texts.push_back (call->text);
        return texts;
    }

    // The header's texts after the title.
    std::vector<std::string> HarmonicTexts (const Texture* header)
    {
        auto texts = Texts (header);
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
    expressor.SetProgram (ExpressorProgram::callbacks, &expressor.Program());
    expressor.DrawHeader ({});
    EXPECT_EQ (HarmonicTexts (expressor.headerTexture),
               (std::vector<std::string> { "H1", "Root", "H2", "Oct", "H3", "Fifth", "H4", "Oct", "H5", "Third", "H6",
                                           "Fifth", "H7", "b7th", "H8", "Oct" }));
    EXPECT_EQ (expressor.GetPanelSize (0, 4).width, 4.0f);

    RecordingTexture knob;
    expressor.Program().SetParameter (0, 0.8);
    expressorApi.SetParameterValue (host, 0, 0.8f);
    expressor.DrawParameter (0, &knob, false);
    ASSERT_EQ (knob.Find ("DrawParameterKnob").size(), 1u);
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
    EXPECT_FLOAT_EQ (StoredModulationValue (api.own[7]), 1.0f);

    // Harmonic 3's column: area x from 100 (a quarter of the width), 300 wide; the slider's track from y 108, 156 high.
    const float inner = 0.9f * 300.0f;
    const int x = (int) (100.0f + 0.05f * 300.0f + 2 * 0.125f * inner + 0.5f * inner / 9.0f);
    const int y = (int) (0.27f * height + 0.75f * 0.39f * height);
    draw (Gesture::Click (x, y));
    EXPECT_NEAR (program.GetParameter (7), 0.25, 0.02);
    EXPECT_EQ (program.GetParameter (6), 1.0);
    draw ({});
    EXPECT_NEAR (StoredModulationValue (api.own[7]), 0.25f, 0.02f);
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
    FaceSnapshot harmonicsFace (harmonics, 300, height);
    ASSERT_TRUE (harmonicsFace.Play ({}));
    EXPECT_TRUE (harmonicsFace.Save ("harmonics-face").existsAsFile());
}
