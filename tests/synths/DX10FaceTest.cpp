/*
 * Draws the DX10 face without a window and works it with scripted mouse states. The grid test
 * reads the parameter areas that Draw leaves in the render loop; the reel test plays gestures
 * through FaceSnapshot, then compares the host's knob values with a new engine's bank.
 */
#include "modules/synths/ported/DX10SynthModule.h"

#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    constexpr int host = 5;
    constexpr int width = 500;
    constexpr int height = 400;
}

TEST (DX10Face, TheKnobsLieOnAFourByFourGridBesideTheReel)
{
    FaceModuleAPI api (host);
    DX10Processor processor (api, host, LoadData {});
    FakeRenderLoop loop;
    processor.Draw (Rect (0.0f, 0.0f, (float) width, (float) height), Sprite {}, MouseState {}, KeyState {}, loop);
    std::vector<int32_t> knobs;
    for (const auto& area : loop.parameterAreas)
        if (area.parameter >= 0 && area.parameter < 16)
        {
            knobs.push_back (area.parameter);
            // Knob 6 is in column 2 of row 1: x = 500 * 0.66 = 330 and y = 400 * 0.33 = 132.
            EXPECT_FLOAT_EQ (area.area.x, width * (0.33f + 0.165f * (float) (area.parameter % 4))) << area.parameter;
            EXPECT_FLOAT_EQ (area.area.y, height * (0.11f + 0.22f * (float) (area.parameter / 4))) << area.parameter;
        }
    EXPECT_EQ (knobs.size(), 16u);
}

TEST (DX10Face, PickingAProgramOnTheReelSetsTheSixteenKnobs)
{
    FaceModuleAPI api (host);
    DX10Processor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    auto& synth = processor.GetSynth();
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("dx10-face-default").existsAsFile());
    ASSERT_EQ (synth.CurrentProgram(), 0);

    // The reel fills x 0..165, y 44..83: one row of about 39 pixels. Drag it up by a little over a row.
    const int x = 80, y = 63;
    std::vector<MouseState> gesture { Gesture::Press (x, y) };
    // The fourth argument is the whole distance since the press, the last one the step since the
    // previous frame. The drag ends 45 pixels up, past one row of 39.
    for (int dy = -10; dy >= -45; dy -= 5)
        gesture.push_back (Gesture::Drag (x, y + dy, 0, dy, -5));
    gesture.push_back (MouseState {});
    ASSERT_TRUE (face.Play (gesture));
    // The frames without a button let the reel come to rest before the program is read; either
    // neighbouring row is accepted.
    std::vector<MouseState> idle (120);
    ASSERT_TRUE (face.Play (idle));

    const int32_t chosen = synth.CurrentProgram();
    EXPECT_GE (chosen, 1);
    EXPECT_LE (chosen, 2);
    // A new engine still has its bank unedited, so it supplies the expected values.
    const DX10 reference;
    for (int32_t i = 0; i < DX10::parameterCount; ++i)
        EXPECT_EQ (api.own[(size_t) i].value, reference.programs[(size_t) chosen].values[i]) << i;
    EXPECT_TRUE (face.Save ("dx10-face-program-chosen").existsAsFile());
}
