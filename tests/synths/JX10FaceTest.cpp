#include "modules/synths/ported/JX10SynthModule.h"

#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{
    constexpr int host = 5;
    constexpr int width = 600;
    constexpr int height = 400;

    // A press, a drag by dy in steps of 5 pixels (the state keeps the press position), and the release.
    std::vector<MouseState> DragBy (int x, int y, int dy)
    {
        std::vector<MouseState> gesture { Gesture::Press (x, y) };
        const int step = dy < 0 ? -5 : 5;
        for (int d = step; std::abs (d) <= std::abs (dy); d += step)
            gesture.push_back (Gesture::Drag (x, y, 0, d, step));
        gesture.push_back (MouseState {});
        return gesture;
    }
}

TEST (JX10Face, KnobsSitBesideTheReelsAndTheEnvelopesStandInTheRightFifth)
{
    FaceModuleAPI api (host);
    JX10Processor processor (api, host, LoadData {});
    FakeRenderLoop loop;
    processor.Draw (Rect (0.0f, 0.0f, (float) width, (float) height), Sprite {}, MouseState {}, KeyState {}, loop);
    std::map<int32_t, Sprite> areas;
    for (const auto& area : loop.parameterAreas)
        areas[area.parameter] = area.area;
    ASSERT_EQ (areas.size(), 24u);

    for (const int32_t oscillator : { 0, 1, 2, 21 })
        EXPECT_LT (areas[oscillator].x + areas[oscillator].w, 0.34f * width) << oscillator;
    for (const int32_t middle : { 3, 4, 5, 6, 7, 8, 9, 10, 19, 20, 22, 23 })
    {
        EXPECT_GE (areas[middle].x, 0.32f * width) << middle;
        EXPECT_LE (areas[middle].x + areas[middle].w, 0.81f * width) << middle;
    }
    // The filter envelope above the amplitude envelope, A D S R from the left.
    for (int32_t stage = 0; stage < 4; ++stage)
    {
        const Sprite& filter = areas[11 + stage];
        const Sprite& amp = areas[15 + stage];
        EXPECT_GE (filter.x, 0.8f * width - 0.5f);
        EXPECT_FLOAT_EQ (filter.x, amp.x);
        EXPECT_LT (filter.y + filter.h, amp.y);
        if (stage > 0)
            EXPECT_GT (filter.x, areas[10 + stage].x);
    }
}

TEST (JX10Face, ASliderDragAndReelPicksMoveTheKnobs)
{
    FaceModuleAPI api (host);
    JX10Processor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    auto& synth = processor.GetSynth();
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("jx10-face-default").existsAsFile());

    // "env sus" (program 0: 1.0, its handle at the top) dragged down into its track's lower half.
    FakeRenderLoop layout;
    processor.Draw (Rect (0.0f, 0.0f, (float) width, (float) height), Sprite {}, MouseState {}, KeyState {}, layout);
    Sprite sustain {};
    for (const auto& area : layout.parameterAreas)
        if (area.parameter == 17)
            sustain = area.area;
    ASSERT_GT (sustain.h, 0.0f);
    ASSERT_EQ (api.own[17].value, 1.0f);
    const int x = (int) (sustain.x + 0.5f * sustain.w);
    ASSERT_TRUE (face.Play (DragBy (x, (int) (sustain.y + 0.1f * sustain.h), (int) (0.6f * sustain.h))));
    EXPECT_GT (api.own[17].value, 0.2f);
    EXPECT_LT (api.own[17].value, 0.5f);

    // The program reel (x 0..198, y 68..108): a drag up by a little over a row picks a later program.
    ASSERT_TRUE (face.Play (DragBy (100, 88, -45)));
    ASSERT_TRUE (face.Play (std::vector<MouseState> (120)));
    const int32_t chosen = synth.CurrentProgram();
    EXPECT_GE (chosen, 1);
    EXPECT_LE (chosen, 2);
    const JX10Engine reference;
    for (int32_t i = 0; i < JX10Engine::parameterCount; ++i)
        EXPECT_EQ (api.own[(size_t) i].value, reference.programs[(size_t) chosen].values[i]) << i;
    EXPECT_TRUE (face.Save ("jx10-face-program-chosen").existsAsFile());

    // The mode reel (x 198..292, y 246..282) moves the glide knob by sevenths.
    ASSERT_EQ (api.own[3].value, 0.0f);
    ASSERT_TRUE (face.Play (DragBy (245, 264, -40)));
    ASSERT_TRUE (face.Play (std::vector<MouseState> (120)));
    const float mode = 7.0f * api.own[3].value;
    EXPECT_GE (mode, 0.99f);
    EXPECT_LE (mode, 3.01f);
    EXPECT_FLOAT_EQ (mode, std::round (mode));
    EXPECT_TRUE (face.Save ("jx10-face-mode-chosen").existsAsFile());
}
