/*
 * Checks the delay's face against its sound: one test draws the face and looks at the parameter
 * area it registers, the other drags a knob with scripted mouse states and measures the audio
 * before and after. Echoes reads the feedback out of the samples, so the face, the values in the
 * fake API and the running line are tested as one chain. PrepareModule has to come before the
 * first measurement.
 */
#include "modules/effects/delay/ATKDelayModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
    constexpr int delayFaceHost = 6;
    constexpr int width = 200;
    constexpr int height = 400;

    // The first two echoes of an impulse, 50 ms apart.
    std::pair<float, float> Echoes (DelayProcessor& processor)
    {
        AudioBlock block (AudioBlock::mono, 128);
        SkelmorFrame frame;
        bool extra = false;
        std::vector<float> out;
        for (int b = 0; b < 40; ++b)
        {
            std::fill (block.GetMono()->samples, block.GetMono()->samples + 128, 0.0f);
            block.GetMono()->samples[0] = b == 0 ? 1.0f : 0.0f;
            processor.ProcessBlock (block, &frame, &extra);
            out.insert (out.end(), block.GetMono()->samples, block.GetMono()->samples + 128);
        }
        // 50 ms at 44.1 kHz is 2205 samples, and 40 blocks give 5120, enough to reach 4410. If the
        // line still holds an earlier run, its later echoes land at 3 * 2205 - 5120 = 1495 and at
        // 3700, clear of both reads.
        return { out[2205], out[4410] };
    }
}

TEST (DelayFace, OnlyDryWetRegistersItsArea)
{
    FaceModuleAPI api (delayFaceHost);
    DelayProcessor processor (api, delayFaceHost, LoadData {});
    FakeRenderLoop loop;
    processor.Draw (Rect (0.0f, 0.0f, (float) width, (float) height), Sprite {}, MouseState {}, KeyState {}, loop);
    ASSERT_EQ (loop.parameterAreas.size(), 1u);
    EXPECT_EQ (loop.parameterAreas[0].parameter, ATKEffect::dryWetParameter);
    EXPECT_EQ (loop.parameterAreas[0].hostId, delayFaceHost);
    EXPECT_FLOAT_EQ (loop.parameterAreas[0].area.y, 0.71f * (float) height);
}

TEST (DelayFace, DraggingFeedbackUpChangesTheNextBlock)
{
    FaceModuleAPI api (delayFaceHost);
    DelayProcessor processor (api, delayFaceHost, LoadData {});
    processor.PrepareModule (44100, 128);
    auto& module = processor.GetDelay();
    module.SetParameterValue (ATKDelayModule::delayTimeParameter, 0.05f);
    const auto [first, second] = Echoes (processor);
    // Dry/wet and slapback scale both echoes alike, so they cancel here and the ratio is the
    // feedback alone.
    EXPECT_FLOAT_EQ (second / first, 0.25f);

    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("delay-face-default").existsAsFile());

    // FEEDBACK is the square of the top left quarter-band: x 5..95, y 44..132.
    const int x = 50, y = 88;
    std::vector<MouseState> gesture { Gesture::Press (x, y) };
    for (int dy = -10; dy >= -120; dy -= 10)
        gesture.push_back (Gesture::Drag (x, y, 0, dy, -10));
    ASSERT_TRUE (face.Play (gesture));
    const float knob = api.own[ATKDelayModule::feedbackParameter].value;
    EXPECT_GT (knob, 0.4f);
    EXPECT_TRUE (face.Save ("delay-face-feedback-dragged").existsAsFile());

    const auto [after, later] = Echoes (processor);
    // The line's feedback stops at 0.9 though the knob can stand higher: 0.95 would still give
    // 0.9.
    EXPECT_NEAR (later / after, std::min (knob, 0.9f), 1e-5f);
}
