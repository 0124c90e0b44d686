// The Retuning module's degree circle and Scala strip drawn by the sprite renderer and worked with scripted mouse
// frames.
#include "modules/notes/RetuningModule.h"

#include "state/LoadData.h"
#include "tests/support/ModuleStateText.h"
#include "tests/support/TempFolder.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
    constexpr int retuningHost = 8;
    constexpr int side = 300;

    // Where degree i of n sits on the circle (area 0.07, 0.28, 0.86, 0.62 of the face) at a value v.
    juce::Point<int> DegreeAt (int i, int n, float v = 0.5f)
    {
        const double theta = 2.0 * std::numbers::pi * ((double) i / n + (v - 0.5) * 2.0 / n);
        const double x = 0.07 * side + (0.5 + 0.5 * std::sin (theta)) * 0.86 * side;
        const double y = 0.28 * side + (0.5 - 0.5 * std::cos (theta)) * 0.62 * side;
        return { (int) std::lround (x), (int) std::lround (y) };
    }

    std::vector<MouseState> DragBetween (juce::Point<int> from, juce::Point<int> to)
    {
        std::vector<MouseState> frames { Gesture::Press (from.x, from.y) };
        for (int step = 1; step <= 4; ++step)
            frames.push_back (Gesture::Drag (from.x, from.y, (to.x - from.x) * step / 4, (to.y - from.y) * step / 4));
        frames.push_back (MouseState {});
        return frames;
    }
}

TEST (RetuningSnapshot, DraggingADegreeRoundTheCirclePushesItAndIntoTheCentreSwitchesItOff)
{
    FaceModuleAPI api (retuningHost);
    RetuningProcessor processor (api, retuningHost, LoadData {});
    auto& module = static_cast<RetuningModule&> (*processor.GetModule());
    FaceSnapshot face (processor, side, side);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("retuning-face-default").existsAsFile());

    // Degree 3 dragged onto the place of degree 4 is one step up.
    ASSERT_TRUE (face.Play (DragBetween (DegreeAt (3, 12), DegreeAt (4, 12))));
    EXPECT_NEAR (module.sources[3].value, 1.0f, 1e-3f);
    EXPECT_TRUE (module.DegreeEnabled (3));
    EXPECT_TRUE (face.Save ("retuning-face-degree-pushed").existsAsFile());

    // Degree 5 dragged into the centre is switched off.
    ASSERT_TRUE (face.Play (DragBetween (DegreeAt (5, 12), { side / 2, (int) std::lround (0.28 * side + 0.31 * side) })));
    EXPECT_FALSE (module.DegreeEnabled (5));
    EXPECT_TRUE (module.DegreeEnabled (4));
    EXPECT_TRUE (face.Save ("retuning-face-degree-off").existsAsFile());
}

TEST (RetuningSnapshot, AnImportedScaleShowsItsTuningStrip)
{
    TempFolder folder;
    const auto file = folder.GetChild ("19.scl");
    std::string text = "nineteen\n19\n";
    for (int i = 1; i <= 19; ++i)
        text += std::to_string (1200.0 * i / 19) + "\n";
    ASSERT_TRUE (file.replaceWithText (text));

    FaceModuleAPI api (retuningHost);
    RetuningProcessor processor (api, retuningHost, LoadData {});
    auto& module = static_cast<RetuningModule&> (*processor.GetModule());
    ASSERT_EQ (module.LoadResource (file.getFullPathName().toStdString()), "");
    FaceSnapshot face (processor, side, side);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("retuning-face-scala-strip").existsAsFile());
}

// A saved Scala tuning of equal semitones without its mapping lines plays by the saved form's defaults, key 63 at
// 440 Hz: the strip shows every key 6 semitones up, key 0 at pitch 6 and key 63 at 69, where a new module's mapping
// (key 60 at middle C) would show each at its own pitch.
TEST (RetuningSnapshot, AScalaTuningSavedWithoutItsMappingShowsTheDefaultsOnItsStrip)
{
    std::string lines;
    for (int i = 1; i <= 12; ++i)
        lines += "cents " + std::to_string (i) + " : " + std::to_string (100 * i) + ".00\n";
    const SavedModuleState state (retuningHost, "Retuning", lines);
    FaceModuleAPI api (retuningHost);
    RetuningProcessor processor (api, retuningHost, state.data);
    ASSERT_TRUE (static_cast<RetuningModule&> (*processor.GetModule()).ScalaMode());
    FaceSnapshot face (processor, side, side);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("retuning-face-saved-without-mapping").existsAsFile());
    // The markers, key 0 first: 0.22 of the face high at 0.33 of it, each at 0.1 + 0.8 p / 128 across.
    std::vector<float> pitches;
    for (const auto& sprite : face.Drawn())
        if (std::abs (sprite.h - 0.22f * side) < 0.5f && std::abs (sprite.y - 0.33f * side) < 0.5f)
            pitches.push_back ((sprite.x / side - 0.1f) * 128.0f / 0.8f);
    ASSERT_EQ (pitches.size(), 128u);
    EXPECT_NEAR (pitches[0], 6.0f, 0.05f);
    EXPECT_NEAR (pitches[63], 69.0f, 0.05f);
    EXPECT_NEAR (pitches[100], 106.0f, 0.05f);
}
