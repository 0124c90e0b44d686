/*
 * Checks the E-Piano face by drawing it without a window and dragging one knob with scripted mouse
 * states. The layout test reads the parameter areas left in the render loop. The drag test follows
 * one movement through to both of its results, the host's parameter value and the text on the
 * knob.
 */
#include "modules/synths/ported/EPianoModule.h"

#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 5;
    constexpr int width = 300;
    constexpr int height = 400;
}

TEST (EPianoFace, TwelveKnobsFillThreeColumnsAndFourRows)
{
    FaceModuleAPI api (host);
    EPianoProcessor processor (api, host, LoadData {});
    FakeRenderLoop loop;
    processor.Draw (Rect (0.0f, 0.0f, (float) width, (float) height), Sprite {}, MouseState {}, KeyState {}, loop);
    std::vector<int32_t> knobs;
    for (const auto& area : loop.parameterAreas)
        if (area.parameter >= 0 && area.parameter < 12)
        {
            knobs.push_back (area.parameter);
            // Knob 4 is in column 1 of row 1: x = 100 and y = 400 * 0.33 = 132.
            EXPECT_FLOAT_EQ (area.area.x, width / 3.0f * (float) (area.parameter % 3)) << area.parameter;
            EXPECT_FLOAT_EQ (area.area.y, height * (0.11f + 0.22f * (float) (area.parameter / 3))) << area.parameter;
            EXPECT_FLOAT_EQ (area.area.w, width / 3.0f);
        }
    EXPECT_EQ (knobs.size(), 12u);
}

TEST (EPianoFace, DraggingTheModulationKnobUpRaisesItAndItsText)
{
    FaceModuleAPI api (host);
    EPianoProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    auto& piano = processor.GetPiano();
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    // Draws knob 4 into a texture of its own and asks which text landed there, so a number shown
    // by another knob cannot satisfy the check.
    const auto knobShows = [&piano] (const std::string& text) {
        SecretTexture probe;
        probe.SetSize (88.0f, 88.0f);
        piano.DrawParameter (4, &probe, true);
        return probe.ShowsText (text.c_str());
    };
    // The knob's name stands across its cell under the dial.
    const auto drawn = face.Drawn();
    // The width is compared as well, so the label has to span its whole cell of 100 pixels.
    EXPECT_TRUE (std::any_of (drawn.begin(), drawn.end(), [] (const Sprite& sprite) {
        return sprite.texture != nullptr && sprite.texture->ShowsText ("Modulation") && sprite.w == width / 3.0f;
    }));
    EXPECT_TRUE (knobShows ("50"));
    EXPECT_TRUE (face.Save ("epiano-face-default").existsAsFile());

    // Knob 4 sits in the middle column of the second row: x 100..200, y 132..220.
    const int x = 150, y = 176;
    std::vector<MouseState> gesture { Gesture::Press (x, y) };
    // The fourth argument is the distance since the press, down to -80, and the last is the step
    // of each frame.
    for (int dy = -10; dy >= -80; dy -= 10)
        gesture.push_back (Gesture::Drag (x, y, 0, dy, -10));
    ASSERT_TRUE (face.Play (gesture));

    const float value = api.own[4].value;
    EXPECT_GT (value, 0.6f);
    // The left neighbour keeps its value, so the drag moved knob 4 without touching knob 3.
    EXPECT_FLOAT_EQ (api.own[3].value, 0.5f);
    // Rounds to the nearest whole number: a value of 0.604 is expected to read "60".
    const std::string text = std::to_string ((int) std::floor (100.0f * value + 0.5f));
    EXPECT_TRUE (knobShows (text)) << text;
    EXPECT_FALSE (knobShows ("50"));
    EXPECT_TRUE (face.Save ("epiano-face-dragged").existsAsFile());
}
