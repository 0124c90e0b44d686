#include "modules/effects/pitchshift/PitchShifterModule.h"

#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST (PitchShifterFace, DraggingPitchToTheTopShowsTwelve)
{
    constexpr int host = 7;
    FaceModuleAPI api (host);
    PitchShifterProcessor processor (api, host, LoadData {});
    auto& module = processor.GetPitchShifter();
    FaceSnapshot face (processor, 120, 400);
    ASSERT_TRUE (face.Play ({}));
    // The renderer takes the face's own knob texture apart as it uploads it; a fresh one shows what it was given.
    const auto knobShows = [&module] (const std::string& text) {
        SecretTexture probe;
        probe.SetSize (112.0f, 112.0f);
        module.DrawParameter (PitchShifterModule::pitchParameter, &probe, true);
        return probe.ShowsText (text.c_str());
    };
    ASSERT_NE (module.parameterTextures[PitchShifterModule::pitchParameter], nullptr);
    EXPECT_TRUE (knobShows ("0"));
    EXPECT_TRUE (face.Save ("pitch-shifter-face-default").existsAsFile());

    // The knob is the square in the band from a quarter of the way down; drag up from its centre, well past the top.
    const int x = 60;
    const int y = (int) (0.25f * 400.0f + 0.28f * 400.0f / 2.0f);
    std::vector<MouseState> gesture { Gesture::Press (x, y) };
    for (int dy = -20; dy >= -400; dy -= 20)
        gesture.push_back (Gesture::Drag (x, y, 0, dy, -20));
    ASSERT_TRUE (face.Play (gesture));

    EXPECT_FLOAT_EQ (api.own[PitchShifterModule::pitchParameter].value, 1.0f);
    EXPECT_TRUE (knobShows ("12"));
    EXPECT_TRUE (face.Save ("pitch-shifter-face-top").existsAsFile());
}
