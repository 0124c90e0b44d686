/*
 * Renders the amp's face, drags its BASS control and checks that the gesture reaches both the
 * parameter and the sound. A second amp, left untouched, gets the same blocks, so the gesture is
 * the only difference between the two outputs.
 */
#include "modules/effects/tubeamp/PreAmpModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    constexpr int host = 5;
    constexpr int width = 240;
    constexpr int height = 400;

    // Each call feeds the same sine from phase 0 but moves the processor's state on, so two amps
    // compare fairly only after equally many calls.
    std::vector<float> NextBlock (TubeAmpProcessor& processor)
    {
        AudioBlock block (AudioBlock::stereo, 128);
        auto* stereo = block.GetStereo();
        for (int i = 0; i < 128; ++i)
            stereo->left[i] = stereo->right[i] = 0.2f * std::sin (0.03f * (float) i);
        SkelmorFrame frame;
        bool extra = false;
        processor.ProcessBlock (block, &frame, &extra);
        return std::vector<float> (stereo->left, stereo->left + 128);
    }
}

TEST (TubeAmpFace, DraggingBassChangesTheNextBlock)
{
    FaceModuleAPI api (host);
    TubeAmpProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    FaceModuleAPI referenceApi (host);
    TubeAmpProcessor reference (referenceApi, host, LoadData {});
    reference.PrepareModule (48000, 128);
    EXPECT_EQ (NextBlock (processor), NextBlock (reference));

    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("tubeamp-face").existsAsFile());

    // BASS: the square centred in the band at 2.5 % to 47.5 % across, 55 % to 77 % down.
    const int x = static_cast<int> (0.25f * width), y = static_cast<int> (0.66f * height);
    // A press at (60, 264), then ten drag steps of 10 pixels upwards, 100 in all. BASS has to rise
    // past 0.7 while DRIVE stays at 0.5, which shows that the press hit one control only.
    std::vector<MouseState> gesture { Gesture::Press (x, y) };
    for (int dy = -10; dy >= -100; dy -= 10)
        gesture.push_back (Gesture::Drag (x, y, 0, dy, -10));
    ASSERT_TRUE (face.Play (gesture));
    EXPECT_GT (api.own[PreAmpModule::bassParameter].value, 0.7f);
    EXPECT_FLOAT_EQ (api.own[PreAmpModule::driveParameter].value, 0.5f);
    EXPECT_NE (NextBlock (processor), NextBlock (reference));
    EXPECT_TRUE (face.Save ("tubeamp-face-bass").existsAsFile());
}
