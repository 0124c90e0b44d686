/*
 * Turns the knobs of a stereo unison face with simulated mouse gestures and checks the parameter
 * values and the texts drawn. An empty Play comes first, and the textures and default texts are
 * checked before a gesture changes them.
 */
#include "modules/effects/unison/UnisonModule.h"

#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST (UnisonFace, PlayersTogglesAndTheGridKnobsTurn)
{
    constexpr int host = 8;
    constexpr int width = 400, height = 400;
    FaceModuleAPI api (host);
    StereoUnisonProcessor processor (api, host, LoadData {});
    auto& module = processor.GetUnison();
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    const auto knobShows = [&module] (int32_t index, const std::string& text) {
        SecretTexture probe;
        probe.SetSize (112.0f, 112.0f);
        module.DrawParameter (index, &probe, true);
        return probe.ShowsText (text.c_str());
    };
    for (int32_t p = 1; p < 7; ++p)
        ASSERT_NE (module.parameterTextures[p], nullptr) << p;
    EXPECT_TRUE (knobShows (1, "4"));
    EXPECT_TRUE (knobShows (5, "85%"));
    EXPECT_TRUE (face.Save ("unison-face-default").existsAsFile());

    // Cell centres: column c at (c + 0.5) / 3 of the width, row r at 0.21 + 0.25 r + 0.125 of the height.
    const auto centre = [] (int32_t p) {
        // Parameters 1 to 6 fill three columns row by row. Parameter 5 is column 1 of row 1: 0.5
        // of the width and 0.335 + 0.25 = 0.585 of the height, near (200, 234).
        return std::pair { (int) (((p - 1) % 3 + 0.5f) / 3.0f * width), (int) ((0.335f + 0.25f * ((p - 1) / 3)) * height) };
    };
    const auto [px, py] = centre (1);
    ASSERT_TRUE (face.Play ({ Gesture::Click (px, py) }));
    EXPECT_FLOAT_EQ (api.own[1].value, 1.0f);
    EXPECT_TRUE (knobShows (1, "8"));

    const auto [wx, wy] = centre (5);
    std::vector<MouseState> gesture { Gesture::Press (wx, wy) };
    // The pointer moves up in six steps of 10 pixels, dy being the distance from the press. No
    // release follows, so the value is read with the button still down.
    for (int dy = -10; dy >= -60; dy -= 10)
        gesture.push_back (Gesture::Drag (wx, wy, 0, dy, -10));
    ASSERT_TRUE (face.Play (gesture));
    EXPECT_GT (api.own[5].value, 0.86f);
    EXPECT_FLOAT_EQ (api.own[4].value, 0.375f) << "only the knob under the pointer turns";
    EXPECT_TRUE (face.Save ("unison-face-eight-players-wider").existsAsFile());
}
