// The note filters' faces drawn by the sprite renderer and worked with scripted mouse frames, as a guitarist does.
#include "modules/notes/PitchFilterModule.h"
#include "modules/notes/StringFilterModule.h"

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
    constexpr int32_t guitar = 17;
}

TEST (NoteFilterSnapshot, ClickingAStringButtonSwitchesThatStringOffAndOn)
{
    FaceModuleAPI api (host, guitar);
    StringFilterProcessor processor (api, host, LoadData {});
    // 600 by 100: the inset row is 570 wide, each button a 95-pixel square, string 2 from x 205 to 300.
    FaceSnapshot face (processor, 600, 100, FaceSnapshot::Area::overlay);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("string-filter-face-default").existsAsFile());

    ASSERT_TRUE (face.Play ({ Gesture::Click (250, 50) }));
    EXPECT_EQ (api.own[3].value, 0.0f);
    for (int32_t s : { 1, 2, 4, 5, 6 })
        EXPECT_EQ (api.own[(size_t) s].value, 1.0f) << s;
    EXPECT_TRUE (face.Save ("string-filter-face-string-2-off").existsAsFile());

    ASSERT_TRUE (face.Play ({ Gesture::Click (250, 50) }));
    EXPECT_EQ (api.own[3].value, 1.0f);
}

TEST (NoteFilterSnapshot, DraggingTheUpperReelMovesTheRangesTopKey)
{
    FaceModuleAPI api (host);
    PitchFilterProcessor processor (api, host, LoadData {});
    auto& module = static_cast<PitchFilterModule&> (*processor.GetModule());
    FaceSnapshot face (processor, 120, 400);
    ASSERT_TRUE (face.Play ({}));
    ASSERT_EQ (module.ToKey(), 64);

    // The "to" reel fills x 6..114, y 176..220: one row of 44 pixels. Drag it by a little over a row.
    const int x = 60, y = 198;
    std::vector<MouseState> gesture { Gesture::Press (x, y) };
    for (int dy = -10; dy >= -50; dy -= 10)
        gesture.push_back (Gesture::Drag (x, y + dy, 0, dy, -10));
    gesture.push_back (MouseState {});
    ASSERT_TRUE (face.Play (gesture));
    std::vector<MouseState> idle (120);
    ASSERT_TRUE (face.Play (idle));

    EXPECT_EQ (module.FromKey(), 40);
    const int moved = module.ToKey() - 64;
    EXPECT_GE (std::abs (moved), 1);
    EXPECT_LE (std::abs (moved), 2);
    EXPECT_TRUE (face.Save ("pitch-filter-face-dragged").existsAsFile());
}
