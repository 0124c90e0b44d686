/*
 * Drags the top knob of the chorus and flanger faces and follows the new value into the sound
 * engine. FaceSnapshot plays mouse gestures on a 200 by 400 face and saves pictures before and
 * after, and the knob's value is then read from the FaceModuleAPI. The chorus needs one processed
 * block before its voices show the change; the flanger's program shows it at once.
 */
#include "modules/effects/chorus/ATKChorusModule.h"
#include "modules/effects/flanger/MDAFlangerModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    constexpr int host = 6;

    // The top knob's square (y 0.11..0.39 of a 200 by 400 face), dragged up from its centre.
    std::vector<MouseState> DragTopKnobUp()
    {
        const int x = 100, y = (int) (0.25f * 400.0f);
        std::vector<MouseState> gesture { Gesture::Press (x, y) };
        // Ten moves of 10 pixels each. dy is the distance from the press, down to -100, while the
        // last argument stays at the step from one move to the next; up is negative.
        for (int dy = -10; dy >= -100; dy -= 10)
            gesture.push_back (Gesture::Drag (x, y, 0, dy, -10));
        return gesture;
    }

    void Block (ModuleHostProcessor& processor)
    {
        AudioBlock block (AudioBlock::stereo, 128);
        SkelmorFrame frame;
        bool extra = false;
        processor.ProcessBlock (block, &frame, &extra);
    }
}

TEST (ChorusFace, DraggingRateUpSpeedsTheVoicesAtTheNextBlock)
{
    FaceModuleAPI api (host);
    ChorusProcessor processor (api, host);
    processor.PrepareModule (44100, 128);
    auto& chorus = processor.GetChorus();
    FaceSnapshot face (processor, 200, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("chorus-face-default").existsAsFile());

    ASSERT_TRUE (face.Play (DragTopKnobUp()));
    const float knob = api.own[ATKChorusModule::rateParameter].value;
    // Makes sure the drag moved the knob well up, since the comparison below would also hold for
    // an untouched one.
    EXPECT_GT (knob, 0.3f);
    Block (processor);
    // Voice 1 is the centre voice, which takes the rate unscaled: a knob at 0.5 would give 0.5 *
    // 2.4 + 0.1 = 1.3.
    EXPECT_NEAR (chorus.Voice (1)->GetCutoff(), knob * 2.4f + 0.1f, 1e-5f);
    EXPECT_TRUE (face.Save ("chorus-face-rate-dragged").existsAsFile());
}

TEST (FlangerFace, DraggingTheTopKnobDeepensTheSweep)
{
    FaceModuleAPI api (host);
    FlangerProcessor processor (api, host);
    processor.PrepareModule (44100, 128);
    auto& flanger = processor.GetFlanger();
    FaceSnapshot face (processor, 200, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("flanger-face-default").existsAsFile());

    ASSERT_TRUE (face.Play (DragTopKnobUp()));
    const float knob = api.own[1].value;
    EXPECT_GT (knob, 0.6f);
    // The program keeps half the knob's value, so a knob at 0.8 is stored as 0.4. No block is run
    // before this check.
    EXPECT_FLOAT_EQ (flanger.Program().depth, 0.5f * knob);
    EXPECT_TRUE (face.Save ("flanger-face-depth-dragged").existsAsFile());
}
