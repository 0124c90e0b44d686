#include "tests/tracker_modules/TavrelTestAPI.h"
#include "tests/tracker_modules/ViewRecordingComponent.h"

#include "modules/framework/AudioBlock.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "trackers/modules/Tavrel2Module.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
    // The declaration order matters: the module is built from api and engine and is handed a
    // pointer to the loop, so all three are declared before it. They are then constructed first
    // and destroyed last.
    struct FaceFixture : ::testing::Test
    {
        FaceFixture() : module (api, engine, LoadData {}) { module.renderLoop = &loop; }

        // One hop whose samples alternate between +level and -level: its RMS is the level.
        void Hear (float level)
        {
            AudioBlock hop (AudioBlock::none, 256);
            hop.SetChannelCount (1);
            for (int i = 0; i < 256; ++i)
                hop.monoPlane->samples[i] = i % 2 == 0 ? level : -level;
            // With the gain parameter at 0 the hop is metered at its own level, which lets the
            // tests work out the meter from the RMS alone. Process runs before the hop is
            // analysed.
            StoreModulationValue (api.sources[2], 0.0f);
            module.Process (nullptr, nullptr, nullptr);
            module.AnalyseHop256 (hop);
        }

        // The default mouse position of -1, -1 lies outside the panel, so nothing is hovered
        // unless a test asks for it. Status texts are not cleared here; a test that reads them
        // does that itself.
        void Render (const Sprite& area, int mouseX = -1, int mouseY = -1)
        {
            // Queued returns the first sprite with a matching texture, so one left from an earlier
            // frame would hide the new one.
            loop.layers[0].clear();
            loop.parameterAreas.clear();
            loop.currentColour = 0xff000000;
            MouseState mouse;
            mouse.x = mouseX;
            mouse.y = mouseY;
            module.Render (area, mouse, loop);
        }

        const Sprite* Queued (Texture* texture) const
        {
            const auto& sprites = loop.layers[0];
            const auto found = std::find_if (sprites.begin(), sprites.end(),
                                             [&] (const Sprite& s) { return s.texture == texture; });
            return found != sprites.end() ? &*found : nullptr;
        }

        // Clearing the texture's record first means that the last knob found belongs to this call.
        // If DrawParameter records no knob, the result is a placeholder labelled "none", which is
        // what the case for index 1 expects.
        const KnobTexture::Knob Knob (int index, float value)
        {
            StoreModulationValue (api.sources[index], value);
            auto* texture = static_cast<KnobTexture*> (module.parameterTextures[index]);
            texture->knobs.clear();
            module.DrawParameter (index, texture, false);
            return texture->knobs.empty() ? KnobTexture::Knob { "none", "", 0, 0.0f } : texture->knobs.back();
        }

        TavrelTestAPI api;
        SkelmorEngine engine;
        FakeRenderLoop loop;
        Tavrel2Module module;
        const Sprite panel { 0.0f, 0.0f, 100.0f, 200.0f };
    };
}

TEST_F (FaceFixture, KnobTextsAndSteps)
{
    struct Case
    {
        int index;
        float value;
        const char* label;
        const char* text;
        int steps;
    };
    // Both decibel knobs have 21 steps, one per decibel with both ends included: the gain at 0.5
    // reads 10dB and at 1.0 reads 20dB, while the noise floor runs from -90dB to -70dB.
    for (const Case c : { Case { 0, 0.0f, "?", "", 0 }, Case { 2, 0.5f, "INPUT GAIN", "10dB", 21 },
                          Case { 2, 1.0f, "INPUT GAIN", "20dB", 21 }, Case { 6, 0.3f, "GATE", "", 101 },
                          Case { 8, 0.0f, "NOISE FLOOR", "-90dB", 21 }, Case { 8, 1.0f, "NOISE FLOOR", "-70dB", 21 },
                          Case { 1, 0.5f, "none", "", 0 } })
    {
        const auto knob = Knob (c.index, c.value);
        EXPECT_EQ (knob.label, c.label) << c.index;
        EXPECT_EQ (knob.valueText, c.text) << c.index;
        EXPECT_EQ (knob.steps, c.steps) << c.index;
    }
}

TEST_F (FaceFixture, LabelAndMeterShapeAreDrawnOnceAtConstruction)
{
    bool labelled = false;
    // The label's texture is recognised by its contents, four calls ending in the text, so the
    // test does not depend on the order in which textures are created.
    for (size_t i = 0; i < api.textures.size(); ++i)
    {
        const auto& calls = api.TextureAt (i)->calls;
        if (calls.size() == 4 && calls[3].text == "TRACKING MODEL")
        {
            labelled = true;
            EXPECT_EQ (calls[0].numbers[0], 0xff333333u);
            EXPECT_EQ (calls[1].operation, "DrawRectangle");
            EXPECT_EQ (calls[2].numbers[0], 0xffd9d9d9u);
        }
    }
    EXPECT_TRUE (labelled);

    int shapes = 0;
    for (size_t i = 0; i < api.textures.size(); ++i)
        for (const auto& shape : api.Knobs (i)->shapes)
        {
            ++shapes;
            // The comparison is exact, so the expected numbers are floats widened to double: 0.1f
            // and 0.1 differ as doubles, and the last entry keeps the rounding of the float
            // subtraction.
            EXPECT_EQ (shape, (std::vector<double> { 1, 0.1f, 0.18f, 1.0f, -0.78f, 0.2f - 0.1f }));
        }
    EXPECT_EQ (shapes, 1);
}

// The INPUT GAIN knob shows the input level above -60 dB and turns red above -6 dB; knobs are squares centred in
// their half of the panel's foot.
TEST_F (FaceFixture, GainKnobMetersTheInput)
{
    struct Case
    {
        float rms;
        float meter;
        bool hot;
    };
    // An RMS of 0.5 is -6.02 dB, giving a meter of 53.98 / 60 = 0.90, just under the red limit;
    // 0.6 is -4.44 dB, giving 0.93 and red. Silence must read 0 although its logarithm is minus
    // infinity.
    for (const Case c : { Case { 0.0f, 0.0f, false }, Case { 0.5f, (20.0f * std::log10 (0.5f) + 60.0f) / 60.0f, false },
                          Case { 0.6f, (20.0f * std::log10 (0.6f) + 60.0f) / 60.0f, true }, Case { 1.0f, 1.0f, true } })
    {
        SCOPED_TRACE (c.rms);
        Hear (c.rms);
        Render (panel);
        const Sprite* knob = Queued (module.parameterTextures[2]);
        ASSERT_NE (knob, nullptr);
        EXPECT_NEAR (knob->meter, c.meter, 1e-4f);
        EXPECT_EQ (knob->colour, c.hot ? 0xff4040d0u : 0xff000000u);
        EXPECT_FLOAT_EQ (knob->x, 3.0f);
        EXPECT_FLOAT_EQ (knob->w, 44.0f);
    }

    // On the wide panel the knob is 44 across in a half of 50, leaving 3 on each side. Here the
    // half is only 25 wide and limits the square, which sits (44 - 25) / 2 = 9.5 below the foot's
    // top at 0.77 of the height.
    Render ({ 0.0f, 0.0f, 50.0f, 200.0f });
    const Sprite* gate = Queued (module.parameterTextures[6]);
    ASSERT_NE (gate, nullptr);
    EXPECT_FLOAT_EQ (gate->x, 25.0f);
    EXPECT_FLOAT_EQ (gate->y, 0.77f * 200.0f + 9.5f);
    EXPECT_FLOAT_EQ (gate->w, 25.0f);
}

TEST_F (FaceFixture, StatusTextsOfTheControls)
{
    const char* texts[] = { "Monophonic tracking (fastest)", "Polyphonic tracking with no bends",
                            "Expressive tracking, polyphonic expression (default)" };
    for (int i = 0; i < 3; ++i)
    {
        // The values 0, 0.5 and 1 select the three tracking models in turn, while the mouse rests
        // on the control in the left half.
        StoreModulationValue (api.sources[1], 0.5f * (float) i);
        api.status.clear();
        Render (panel, 30, 140);
        ASSERT_FALSE (api.status.empty());
        EXPECT_EQ (api.status.back(), std::make_pair (std::string (texts[i]), true));
    }
    ASSERT_FALSE (loop.parameterAreas.empty());
    EXPECT_EQ (loop.parameterAreas.back().parameter, 1);
    EXPECT_EQ (loop.parameterAreas.back().state, 3);

    api.status.clear();
    Render (panel, 80, 140);
    ASSERT_FALSE (api.status.empty());
    EXPECT_EQ (api.status.front(), std::make_pair (std::string ("Set the lowest note of your guitar tuning"), false));
}

TEST_F (FaceFixture, MissingBuffersWarningRedrawsTheHeaderOncePerChange)
{
    const auto paths = [&] { return static_cast<RecordingTexture*> (module.headerTexture)->Find ("DrawPath").size(); };
    Render (panel);
    EXPECT_FALSE (module.IsWarningShown());

    module.countdown.store (100);
    // The count is taken after a frame without the warning, so the later figures include only
    // redraws caused by the warning appearing or going away.
    const int clears = static_cast<RecordingTexture*> (module.headerTexture)->clears;
    api.status.clear();
    Render (panel, 10, 5);
    EXPECT_TRUE (module.IsWarningShown());
    const size_t shown = paths();
    EXPECT_GE (shown, 1u);
    EXPECT_EQ (api.status.back().first, "Tavrel is missing some audio buffers which may cause degraded tracking "
                                        "quality. Try to change the buffer size in the DAW.");
    // A second frame in the same state must leave the header alone, so the two frames with the
    // warning add one clear between them.
    Render (panel);
    EXPECT_EQ (static_cast<RecordingTexture*> (module.headerTexture)->clears, clears + 1);

    module.countdown.store (0);
    Render (panel);
    EXPECT_FALSE (module.IsWarningShown());
    EXPECT_EQ (static_cast<RecordingTexture*> (module.headerTexture)->clears, clears + 2);
    EXPECT_LT (paths(), shown);
}

TEST_F (FaceFixture, PanelIsTwoUnitsOfGrey)
{
    const auto size = module.GetPanelSize (0, 4);
    EXPECT_EQ (size.width, 2.0f);
    EXPECT_EQ (size.colour, 0xff808080u);
}

// A click in the title strip, the top 0.11 of the face, opens the tracker selector once plug-ins are known; a click
// just below it, on the string meters, or one a view above has taken, does not.
TEST_F (FaceFixture, TitleClickOpensTheTrackerSelector)
{
    api.pluginCount = 3;
    ViewRecordingComponent component;
    MouseState click;
    click.clicked = 1;
    click.x = 50;
    // On a face 200 high the strip ends at 0.11 * 200 = 22, so the two clicks fall one unit to
    // either side of its edge.
    for (const auto& [y, opens] : { std::pair { 21, true }, std::pair { 23, false } })
    {
        click.y = y;
        component.opened.clear();
        module.Render (panel, click, component);
        EXPECT_EQ (component.opened.size(), opens ? 1u : 0u) << y;
    }
    click.y = 5;
    // The position is inside the strip, so the taken flag alone holds the selector back; the same
    // click with the flag reset opens it.
    click.mouseTaken = 1;
    module.Render (panel, click, component);
    EXPECT_TRUE (component.opened.empty());
    click.mouseTaken = 0;
    module.Render (panel, click, component);
    ASSERT_EQ (component.opened.size(), 1u);
    // View kind 5 is the tracker selector.
    EXPECT_EQ (component.opened[0].first, 5);
}
