/*
 * Draws the brass instrument's panel against a fake host and a fake render loop, and checks which
 * knobs claim an area, what hovering explains, what the value texts read and what a click writes.
 * The API object carries both ends of each check: the tests set parameters through it, the panel's
 * reels and clicks write back into it, and its sources are then read. Every test builds its own
 * API and processor, so no knob setting carries over.
 */
#include "instruments/brass/BrassModule.h"

#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
    constexpr int host = 5;
    constexpr float width = 300.0f;
    constexpr float height = 400.0f;

    // Keeps the last status text it was sent, so a test can read what hovering explained; the flag
    // beside the text is dropped.
    class StatusModuleAPI : public FaceModuleAPI
    {
    public:
        using FaceModuleAPI::FaceModuleAPI;
        void SetStatusText (const std::string& text, bool) override { status = text; }
        std::string status;
    };

    void Draw (BrassProcessor& processor, const MouseState& mouse, FakeRenderLoop& loop)
    {
        processor.Draw (Rect (0.0f, 0.0f, width, height), Sprite {}, mouse, KeyState {}, loop);
    }

    bool KnobShows (BrassModule& brass, int32_t index, const char* text)
    {
        SecretTexture probe;
        probe.SetSize (88.0f, 88.0f);
        // The value text shows on a hovered knob.
        brass.DrawParameter (index, &probe, true);
        return probe.ShowsText (text);
    }
}

TEST (BrassFace, TheReelsAndKnobsTakeTheirPlacesAndTheBarsExplainThemselves)
{
    StatusModuleAPI api (host);
    BrassProcessor processor (api, host, LoadData {}, 48000);
    auto& brass = processor.GetInstrument();
    FakeRenderLoop loop;
    Draw (processor, MouseState {}, loop);
    std::set<int32_t> placed;
    for (const auto& area : loop.parameterAreas)
        placed.insert (area.parameter);
    for (int32_t i = 1; i <= 8; ++i)
        EXPECT_TRUE (placed.count (i) != 0) << i;
    // A fresh panel claims no area for the mute (9) or the horn's hand (10), yet their values can
    // still be set and drawn, as the last checks do for 9.
    EXPECT_TRUE (placed.count (9) == 0 && placed.count (10) == 0);

    // The help strip under the picture: 0.6456 to 0.7084 of the panel's height, across its middle third.
    FakeRenderLoop hovered;
    // The mouse lands on (150, 268); on a panel 400 high the strip runs from about 258 to 283.
    MouseState over;
    over.x = (int) (0.5f * width);
    over.y = (int) (0.67f * height);
    Draw (processor, over, hovered);
    EXPECT_EQ (api.status, "The upper bar shows breath pressure. The lower bar shows brightness measured from the lead voice's sound.");

    // The travel is not proportional: 0.15 reads 11 ms where a straight share of 500 ms would be
    // 75, and at 0.1 the knob still gives the natural attack.
    api.SetParameterValue (host, 4, 0.15f);
    EXPECT_TRUE (KnobShows (brass, 4, "11 ms"));
    api.SetParameterValue (host, 4, 1.0f);
    EXPECT_TRUE (KnobShows (brass, 4, "500 ms"));
    api.SetParameterValue (host, 4, 0.1f);
    EXPECT_TRUE (KnobShows (brass, 4, "Natural"));
    api.SetParameterValue (host, 9, 0.0f);
    EXPECT_TRUE (KnobShows (brass, 9, "Open"));
    api.SetParameterValue (host, 9, 0.995f);
    EXPECT_TRUE (KnobShows (brass, 9, "Seated"));
}

TEST (BrassFace, AReelWritesOnlyAConstantKnobAndAModulatedPolyphonyToggles)
{
    StatusModuleAPI api (host);
    BrassProcessor processor (api, host, LoadData {}, 48000);
    auto& brass = processor.GetInstrument();
    // The last of seven items, so the reel writes 6/6 = 1 to both value and ceil of the constant
    // knob.
    brass.instrumentSelector.DoAction (6);
    EXPECT_FLOAT_EQ (api.own[7].value, 1.0f);
    EXPECT_FLOAT_EQ (api.own[7].ceil, 1.0f);
    EXPECT_EQ (brass.CurrentInstrument(), brass::trumpet);

    ModulationSource wave;
    wave.kind = ModulationSource::Sine;
    wave.value = 0.3f;
    api.own[7] = wave;
    brass.instrumentSelector.DoAction (0);
    EXPECT_FLOAT_EQ (api.own[7].value, 0.3f);

    // A click on the modulated solo/poly reel flips it as a toggle: a wave swinging above the middle is set to 0,
    // where a reel would have taken the item under the mouse.
    wave.floor = 0.6f;
    // Value 0.3 alone lies below the middle; the floor of 0.6 is what makes this wave count as on,
    // so the click turns it to 0 and keeps it a wave.
    api.own[8] = wave;
    const int x = (int) (0.5f * width), y = (int) ((0.264f + 0.033f) * height);
    FakeRenderLoop loop;
    Draw (processor, Gesture::Click (x, y), loop);
    EXPECT_FLOAT_EQ (api.own[8].value, 0.0f);
    EXPECT_EQ (api.own[8].kind, ModulationSource::Sine);
}

TEST (BrassFace, TheRendererDrawsIt)
{
    StatusModuleAPI api (host);
    BrassProcessor processor (api, host, LoadData {}, 48000);
    FaceSnapshot face (processor, (int) width, (int) height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("brass-face").existsAsFile());
}
