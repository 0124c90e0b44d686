// The faces of the chord shifter, whammy, vibrato and XY pad drawn by the sprite renderer and worked with scripted
// mouse frames.
#include "modules/notes/ChordShifterModule.h"
#include "modules/notes/HalvekWhammyModule.h"
#include "modules/notes/VibratoModule.h"
#include "modules/notes/XYPadModule.h"

#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{
    constexpr int host = 6;

    // A press at (x, y), then a drag by (dx, dy) per frame for the number of frames, then the release.
    std::vector<MouseState> Stroke (int x, int y, int dx, int dy, int frames)
    {
        std::vector<MouseState> gesture { Gesture::Press (x, y) };
        for (int f = 1; f <= frames; ++f)
            gesture.push_back (Gesture::Drag (x, y, dx * f, dy * f, dy));
        gesture.push_back (MouseState {});
        return gesture;
    }
}

TEST (PedalModuleFaces, ChordShifterPedalKnobAndIntervalColumns)
{
    FaceModuleAPI api (host, ChordShifterModule::separatedGuitar);
    ChordShifterProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    // 200 by 400: the pedal knob fills x 56..144, y 308..396; string 5's toe knob is the top right one, x 134..194,
    // y 76..108.
    FaceSnapshot face (processor, 200, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("chord-shifter-face").existsAsFile());
    ASSERT_TRUE (face.Play (Stroke (100, 352, 0, -10, 6)));
    EXPECT_GT (api.own[ChordShifterModule::pedalParameter].value, 0.55f);
    ASSERT_TRUE (face.Play (Stroke (164, 92, 0, 10, 4)));
    EXPECT_LT (processor.GetChordShifter().Interval (ChordShifterModule::firstToeParameter + 5, false), 5);
    EXPECT_EQ (processor.GetChordShifter().Interval (ChordShifterModule::firstToeParameter + 4, false), 5);
    EXPECT_TRUE (face.Save ("chord-shifter-face-pedal-up").existsAsFile());
}

TEST (PedalModuleFaces, WhammyReelsPickTheRange)
{
    FaceModuleAPI api (host);
    HalvekWhammyProcessor processor (api, host, LoadData {});
    auto& whammy = processor.GetWhammy();
    whammy.SetFrom (-6);
    whammy.SetTo (6);
    // 200 by 400: the FROM reel fills y 84..128, the TO reel y 128..172, one row of 44 pixels each.
    FaceSnapshot face (processor, 200, 400);
    ASSERT_TRUE (face.Play ({}));
    std::vector<MouseState> gesture { Gesture::Press (100, 106) };
    for (int dy = -10; dy >= -50; dy -= 10)
        gesture.push_back (Gesture::Drag (100, 106 + dy, 0, dy, -10));
    gesture.push_back (MouseState {});
    ASSERT_TRUE (face.Play (gesture));
    ASSERT_TRUE (face.Play (std::vector<MouseState> (120)));
    const int moved = whammy.From() + 6;
    EXPECT_GE (std::abs (moved), 1);
    EXPECT_LE (std::abs (moved), 2);
    EXPECT_EQ (whammy.To(), 6);
    EXPECT_TRUE (face.Save ("whammy-face-from-picked").existsAsFile());
}

TEST (PedalModuleFaces, VibratoKnobs)
{
    FaceModuleAPI api (host);
    VibratoProcessor processor (api, host, LoadData {});
    processor.PrepareModule (44100, 128);
    // 150 by 400: the SPEED knob is the square x 31..119, y 132..220.
    FaceSnapshot face (processor, 150, 400);
    ASSERT_TRUE (face.Play ({}));
    ASSERT_TRUE (face.Play (Stroke (75, 176, 0, -10, 5)));
    EXPECT_GT (api.own[VibratoModule::speedParameter].value, 0.55f);
    EXPECT_EQ (api.own[VibratoModule::onsetParameter].value, 0.5f);
    EXPECT_TRUE (face.Save ("vibrato-face-faster").existsAsFile());
}

TEST (PedalModuleFaces, AGestureDrawnAcrossThePadLandsInsideIt)
{
    FaceModuleAPI api (host);
    XYPadProcessor processor (api, host);
    processor.PrepareModule (44100, 128);
    // 300 by 400: the pad is the square x 15..285, y 40..310; the knobs stand below it.
    FaceSnapshot face (processor, 300, 400);
    ASSERT_TRUE (face.Play ({}));
    const juce::Image before = face.Shot ("xy-pad-face");
    ASSERT_TRUE (face.Play (Stroke (40, 280, 20, -18, 11)));
    EXPECT_EQ (api.own[0].kind, ModulationSource::TrailX);
    EXPECT_EQ (api.own[1].kind, ModulationSource::TrailY);
    EXPECT_EQ (processor.GetPad().Pad().count, 12);
    const juce::Image after = face.Shot ("xy-pad-face-gesture");
    ASSERT_TRUE (before.isValid() && after.isValid());

    int inside = 0, outside = 0;
    for (int y = 0; y < 315; ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
                ++(x >= 12 && x < 288 && y >= 37 && y < 313 ? inside : outside);
    EXPECT_GT (inside, 100);
    EXPECT_EQ (outside, 0);
}
