// The faces of the transposer, string retuning and chromatic modules drawn by the sprite renderer and worked with
// scripted mouse frames.
#include "modules/notes/ChromaticModule.h"
#include "modules/notes/StringRetuningModule.h"
#include "modules/notes/TransposeModule.h"

#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    constexpr int host = 6;

    // A press at (x, y) and a drag of 60 pixels up (negative step) or down, ten a frame.
    std::vector<MouseState> VerticalDrag (int x, int y, int step)
    {
        std::vector<MouseState> gesture { Gesture::Press (x, y) };
        for (int dy = step; std::abs (dy) <= 60; dy += step)
            gesture.push_back (Gesture::Drag (x, y, 0, dy, step));
        gesture.push_back (MouseState {});
        return gesture;
    }
}

TEST (PitchTransformerFaces, TransposerKnobsAndSwitch)
{
    FaceModuleAPI api (host, 17);
    TransposeProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    // 200 by 400: the SEMITONES knob fills x 0..100, y 48..136; the switch y 288..400.
    FaceSnapshot face (processor, 200, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("transposer-face").existsAsFile());
    ASSERT_TRUE (face.Play (VerticalDrag (50, 92, -10)));
    EXPECT_GT (api.own[TransposeModule::semitonesParameter].value, 0.55f);
    EXPECT_EQ (api.own[TransposeModule::centsParameter].value, 0.5f);
    ASSERT_TRUE (face.Play ({ Gesture::Click (100, 344) }));
    EXPECT_GT (api.own[0].value, 0.5f);
    EXPECT_TRUE (face.Save ("transposer-face-raised-and-on").existsAsFile());
}

TEST (PitchTransformerFaces, StringRetuningStepKnobsPerString)
{
    FaceModuleAPI api (host, 17);
    StringRetuningProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    // 200 by 400: string 5's semitone knob is the top row, x 20..100 and y 76..108, drawn 64 by 32 in its middle;
    // string 0's cents knob is the bottom row on the right, x 100..180 and y 256..288.
    FaceSnapshot face (processor, 200, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("string-retuning-face").existsAsFile());
    ASSERT_TRUE (face.Play (VerticalDrag (60, 92, 10)));
    const float semitones = api.own[StringRetuningModule::firstSemitonesParameter + 5].value;
    EXPECT_LT (semitones, 0.45f);
    ASSERT_TRUE (face.Play (VerticalDrag (140, 272, -10)));
    EXPECT_GT (api.own[StringRetuningModule::firstCentsParameter].value, 0.55f);
    for (int32_t k = 0; k < 5; ++k)
        EXPECT_EQ (api.own[(size_t) StringRetuningModule::firstSemitonesParameter + (size_t) k].value, 0.5f) << k;
    EXPECT_TRUE (face.Save ("string-retuning-face-string-5-down").existsAsFile());
}

TEST (PitchTransformerFaces, ChromaticSwitch)
{
    FaceModuleAPI api (host, 17);
    ChromaticProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    FaceSnapshot face (processor, 150, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (api.own[0].value, 1.0f);
    ASSERT_TRUE (face.Play ({ Gesture::Click (75, 344) }));
    EXPECT_EQ (api.own[0].value, 0.0f);
    EXPECT_TRUE (face.Save ("chromatic-face-off").existsAsFile());
}
