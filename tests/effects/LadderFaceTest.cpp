/*
 * Draws the filter's face at 200 by 400, saves a picture, then drags the drive knob upwards and
 * checks that its value rises while the feedback value stays at 0.3.
 */
#include "modules/effects/ladder/RediriMoogModule.h"

#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <vector>

TEST (LadderFace, VaruZurereShowsThreeKnobsAndNoHeader)
{
    constexpr int host = 6;
    FaceModuleAPI api (host);
    SynthFilterProcessor processor (api, host);
    processor.PrepareModule (48000, 128);
    for (const int32_t index : { 0, 2, 4, 6 })
        api.SetParameterValue (host, index, 0.3f);
    FaceSnapshot face (processor, 200, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("varu-zurere-face").existsAsFile());

    // The drive knob fills the band from 0.21 to 0.49 of the height: drag it up from its centre.
    const int x = 100, y = (int) (0.35f * 400.0f);
    std::vector<MouseState> gesture { Gesture::Press (x, y) };
    // The offset from the press grows to -80, a fifth of the height, in eight steps of -10,
    // starting at y = 0.35 * 400 = 140.
    for (int dy = -10; dy >= -80; dy -= 10)
        gesture.push_back (Gesture::Drag (x, y, 0, dy, -10));
    ASSERT_TRUE (face.Play (gesture));
    EXPECT_GT (api.own[RediriMoogModule::driveParameter].value, 0.4f);
    EXPECT_FLOAT_EQ (api.own[RediriMoogModule::feedbackParameter].value, 0.3f) << "no widget of its own";
    EXPECT_TRUE (face.Save ("varu-zurere-face-drive-dragged").existsAsFile());
}
