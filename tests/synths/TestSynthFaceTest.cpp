/*
 * Checks what the strings synth shows on its header and face and how its expression knobs answer
 * the mouse. Header and knob drawing goes to recording textures, whose logged calls are compared
 * as text. The hover test draws the processor into a fake render loop and reads back the parameter
 * sources, and the last test renders the face to an image file.
 */
#include "modules/synths/generator/StringsModule.h"

#include "tests/framework/FrameworkFakes.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
    constexpr int host = 5;
    constexpr int width = 300;
    constexpr int height = 400;

    // Records what the face draws instead of rasterising it.
    class RecordingCabledAPI : public CabledModuleAPI
    {
    public:
        RecordingCabledAPI() : CabledModuleAPI (host) {}
        // The API keeps ownership and hands out a raw pointer. Each texture has its own
        // allocation, so earlier pointers stay valid as the vector grows; the API must outlive the
        // module that uses them.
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
        // The cast holds only for textures that are RecordingTexture objects, as those from
        // RecordingCabledAPI are.
        for (const auto* call : static_cast<const RecordingTexture*> (texture)->Find ("DrawText"))
            texts.push_back (call->text);
        return texts;
    }
}

TEST (TestSynthFace, TheHeaderExplainsTheFourDimensionsAndReleaseShowsItsTime)
{
    RecordingCabledAPI api;
    StringsModule synth (api);
    synth.DrawHeader ({});
    const auto header = Texts (synth.headerTexture);
    ASSERT_FALSE (header.empty());
    EXPECT_EQ (header.back(), "for testing your setup  ");
    const std::vector<std::string> body {
        "This synth is a baseline test for how other 3rd party instruments should respond.",
        "All instruments will have these 4 dimensions of MIDI Polyphonic Expression (MPE), on the left side. They can "
        "be wired with MODULATORS.",
        "Every INSTRUMENT will interpret this as it wants, but STRIKE has to do with the note attack, whereas PRESSURE "
        "transmit during the sustain of the note.",
        "BRIGHTNESS is typically a filter. GLIDE is always a pitch/vibrato modulation."
    };
    // Compares four texts in drawing order; adjacent literals above join into one string, so a
    // text split over two source lines counts once.
    EXPECT_EQ (Texts (synth.bodyTexture), body);

    RecordingTexture knob;
    synth.DrawParameter (BaseMOD::releaseParameter, &knob, false);
    // Asserted, not just expected, because the next line reads the first entry.
    ASSERT_EQ (knob.Find ("DrawParameterKnob").size(), 1u);
    EXPECT_EQ (knob.Find ("DrawParameterKnob")[0]->text, "RELEASE|0.3s");
    EXPECT_EQ (synth.GetPanelSize (0, 0).width, 3.0f);
}

TEST (TestSynthFace, HoveringAConstantStrikeOrPressureBringsItsNoteBack)
{
    CabledModuleAPI api (host);
    StringsProcessor processor (api, host);
    for (int32_t index : { BaseMOD::strikeParameter, BaseMOD::pressureParameter, BaseMOD::brightnessParameter })
    {
        // Replaces the source with a fresh one holding 0.7, so a changed kind can come only from
        // the hover.
        api.own[(size_t) index] = ModulationSource {};
        StoreModulationValue (api.own[(size_t) index], 0.7f);
    }
    // The expression column: a third of the width, knobs from 11 % of the height in rows of 22 %.
    const int32_t expected[] = { ModulationSource::Strike, ModulationSource::Pressure, ModulationSource::Scalar };
    // Strike and pressure get their note source back, while brightness has none to return to and
    // stays a constant.
    for (int32_t k = 0; k < 3; ++k)
    {
        MouseState mouse;
        mouse.x = (int) (0.165f * width);
        // Aims at the middle of row k: the first runs from 11 % to 33 % of the height, so the
        // mouse sits at 22 %, y 88 of 400, then at 176 and 264.
        mouse.y = (int) ((0.22f + 0.22f * (float) k) * height);
        // A new loop for each draw, so the areas counted below belong to this draw alone.
        FakeRenderLoop loop;
        processor.Draw (Rect (0.0f, 0.0f, (float) width, (float) height), Sprite {}, mouse, KeyState {}, loop);
        // Relies on strike, pressure and brightness having consecutive parameter indices.
        EXPECT_EQ (api.own[(size_t) (BaseMOD::strikeParameter + k)].kind, expected[k]) << k;
        int32_t areas = 0;
        // Each comparison adds 0 or 1, which counts the areas from strike to glide; all four must
        // be there wherever the mouse is.
        for (const auto& area : loop.parameterAreas)
            areas += area.parameter >= BaseMOD::strikeParameter && area.parameter <= BaseMOD::glideParameter;
        EXPECT_EQ (areas, 4);
    }
}

TEST (TestSynthFace, TheFaceDrawsItsExplanationBesideTheExpressionKnobs)
{
    FaceModuleAPI api (host);
    StringsProcessor processor (api, host);
    processor.PrepareModule (48000, 128);
    FaceSnapshot face (processor, 450, 400);
    // Stops here if playing fails, so no image is saved from a face that did not run.
    ASSERT_TRUE (face.Play ({}));
    // Only the file's existence is checked; the picture itself is for looking at.
    EXPECT_TRUE (face.Save ("test-synth-face").existsAsFile());
}
