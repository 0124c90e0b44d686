/*
 * Plays pointer gestures on the amp's rendered face and checks both the parameter values that
 * reach the API and the texts the controls then draw. One processor and one face serve the whole
 * test, so each gesture starts from the values the last one left, and the second snapshot shows
 * the sum of them all.
 */
#include "modules/amps/halvek/HalvekAmpModule.h"

#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST (HalvekAmpFace, TheGridSwitchesAndKnobsAnswerThePointer)
{
    constexpr int host = 9;
    constexpr int width = 300, height = 400;
    FaceModuleAPI api (host);
    HalvekAmpProcessor processor (api, host, LoadData {});
    auto& module = processor.GetHalvekAmp();
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    // Draws the control into a fresh texture on each call, so a text from an earlier value cannot
    // satisfy a later check.
    const auto shows = [&module] (int32_t index, const std::string& text) {
        SecretTexture probe;
        probe.SetSize (112.0f, 112.0f);
        module.DrawParameter (index, &probe, true);
        return probe.ShowsText (text.c_str());
    };
    for (const int32_t index : { 0, 7, 8, 9, 10 })
        ASSERT_NE (module.parameterTextures[index], nullptr) << index;
    EXPECT_TRUE (shows (8, "OFF"));
    EXPECT_TRUE (shows (9, "0%"));
    EXPECT_TRUE (shows (10, "50%"));
    EXPECT_TRUE (shows (7, "OFF"));
    EXPECT_TRUE (face.Save ("halvek-amp-face-default").existsAsFile());

    // Cell c (Octave Drop, Drive, Tone, Re-Tune) is centred at column c % 2 of two, row 0.21 + 0.25 (c / 2) + 0.125.
    const auto centre = [] (int32_t cell) {
        // Cell 3 is column 1, row 1: x = 1.5 * 0.5 * 300 = 225 and y is about 0.585 * 400 = 234.
        // The row needs the integer division of cell / 2.
        return std::pair { (int) ((cell % 2 + 0.5f) * 0.5f * width), (int) ((0.335f + 0.25f * (cell / 2)) * height) };
    };
    const auto [ox, oy] = centre (0);
    ASSERT_TRUE (face.Play ({ Gesture::Click (ox, oy) }));
    EXPECT_FLOAT_EQ (api.own[8].value, 1.0f);
    EXPECT_TRUE (shows (8, "ON"));
    const auto [rx, ry] = centre (3);
    ASSERT_TRUE (face.Play ({ Gesture::Click (rx, ry) }));
    EXPECT_FLOAT_EQ (api.own[7].value, 1.0f);

    const auto [dx, dy] = centre (1);
    std::vector<MouseState> gesture { Gesture::Press (dx, dy) };
    for (int step = -10; step >= -60; step -= 10)
        gesture.push_back (Gesture::Drag (dx, dy, 0, step, -10));
    ASSERT_TRUE (face.Play (gesture));
    EXPECT_GT (api.own[9].value, 0.05f);
    EXPECT_FLOAT_EQ (api.own[10].value, 0.5f) << "only the knob under the pointer turns";
    // How far the drag turns the knob is not fixed here, so the expected text is worked out from
    // the value reached.
    EXPECT_TRUE (shows (9, std::to_string (std::lround (100.0f * api.own[9].value)) + "%"));

    // The enable switch sits under the grid.
    ASSERT_TRUE (face.Play ({ Gesture::Click (width / 2, (int) (0.86f * height)) }));
    EXPECT_FLOAT_EQ (api.own[0].value, 0.0f);
    EXPECT_TRUE (face.Save ("halvek-amp-face-octave-retune-driven-off").existsAsFile());
}
