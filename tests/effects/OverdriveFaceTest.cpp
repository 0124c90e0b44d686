#include "modules/effects/overdrive/OverdriveModule.h"

#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    constexpr int host = 5;
}

TEST (OverdriveFace, DraggingDriveUpRaisesTheKnobAndItsText)
{
    FaceModuleAPI api (host);
    OverdriveProcessor processor (api, host, LoadData {});
    auto& module = processor.GetOverdrive();
    FaceSnapshot face (processor, 120, 400);
    ASSERT_TRUE (face.Play ({}));
    // The renderer takes the face's own knob texture apart as it uploads it; a fresh one shows what it was given. The
    // value text shows while the knob is under the pointer.
    const auto knobShows = [&module] (const std::string& text) {
        SecretTexture probe;
        probe.SetSize (112.0f, 112.0f);
        module.DrawParameter (OverdriveModule::driveParameter, &probe, true);
        return probe.ShowsText (text.c_str());
    };
    ASSERT_NE (module.parameterTextures[OverdriveModule::driveParameter], nullptr);
    EXPECT_TRUE (knobShows ("4dB"));
    EXPECT_TRUE (face.Save ("overdrive-face-default").existsAsFile());

    // The knob is the square in the band from a third of the way down; drag up from its centre.
    const int x = 60;
    const int y = (int) (0.33f * 400.0f + 0.28f * 400.0f / 2.0f);
    std::vector<MouseState> gesture { Gesture::Press (x, y) };
    for (int dy = -10; dy >= -120; dy -= 10)
        gesture.push_back (Gesture::Drag (x, y, 0, dy, -10));
    ASSERT_TRUE (face.Play (gesture));

    const float value = api.own[OverdriveModule::driveParameter].value;
    EXPECT_GT (value, 0.3f);
    const auto text = OverdriveModule::DriveText (value);
    EXPECT_TRUE (knobShows (text)) << text;
    EXPECT_FALSE (knobShows ("4dB"));
    EXPECT_TRUE (face.Save ("overdrive-face-dragged").existsAsFile());
}
