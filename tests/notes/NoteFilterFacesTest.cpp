/*
 * Calls the filter modules' drawing and selector code directly, with a hand-filled mouse state and
 * a render loop that records the sprites. Clicks are checked through the parameters they change,
 * lighting through the recorded `meter` values. The mouse object is reused from step to step, so
 * each step relies on the fields left by the one before.
 */
#include "modules/notes/PitchFilterModule.h"
#include "modules/notes/StringFilterModule.h"

#include "state/LoadData.h"
#include "tests/notes/NoteTestAPI.h"
#include "tests/support/NoteFrameScript.h"
#include "ui/render/Sprite.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>

#include <vector>

TEST (NoteFilterFaces, AClickOnAStringButtonTogglesThatString)
{
    NoteTestAPI api;
    api.instrument = 17;
    const LoadData none;
    StringFilterModule module (api, none);
    api.Publish();
    FakeRenderLoop loop;
    // 600 by 100: the inset row is 570 wide, each button a 95-pixel square, string 2 from x 205 to 300.
    const Sprite face { 0.0f, 0.0f, 600.0f, 100.0f };
    MouseState mouse;
    mouse.x = 250;
    mouse.y = 50;
    mouse.clicked = 1;
    module.DrawOverlay (face, mouse, loop);
    // Parameter 0 is the switch and string s sits at parameter s + 1, so a click on string 2
    // changes parameter 3.
    EXPECT_EQ (api.GetParameterValue (0, 3, false), 0.0f);
    for (int32_t s : { 1, 2, 4, 5, 6 })
        EXPECT_EQ (api.GetParameterValue (0, s, false), 1.0f) << s;
    ASSERT_EQ (loop.layers[0].size(), 6u);

    // A click another view took does nothing; a click in the gap above the buttons neither.
    mouse.mouseTaken = 1;
    module.DrawOverlay (face, mouse, loop);
    mouse.mouseTaken = 0;
    mouse.y = 1;
    module.DrawOverlay (face, mouse, loop);
    EXPECT_EQ (api.GetParameterValue (0, 3, false), 0.0f);

    mouse.y = 50;
    module.DrawOverlay (face, mouse, loop);
    EXPECT_EQ (api.GetParameterValue (0, 3, false), 1.0f);

    // A sounding string's button is lit; others only under the mouse.
    const NoteRow rows[] = { { 0, 1, 1, 4, 62, 62.0f, 80.0f, 80.0f } };
    SkelmorFrame input = ScriptedFrame (rows, 0);
    module.ProcessNotes (&input);
    // Draws append to the layer, so the earlier sprites must go before the next six can be counted
    // and indexed by string.
    loop.layers[0].clear();
    mouse.clicked = 0;
    // Far outside the 600-pixel face, so no button is under the mouse and only the note on string
    // 4 can light one.
    mouse.x = 10000;
    module.DrawOverlay (face, mouse, loop);
    ASSERT_EQ (loop.layers[0].size(), 6u);
    for (int32_t s = 0; s < 6; ++s)
        EXPECT_EQ (loop.layers[0][(size_t) s].meter, s == 4 ? 1.0f : 0.0f) << s;
}

TEST (NoteFilterFaces, PitchReelsNameTheKeysAndSetTheRange)
{
    NoteTestAPI api;
    const LoadData none;
    PitchFilterModule module (api, none);
    EXPECT_EQ (module.lowSelector.Count(), 127);
    EXPECT_EQ (module.lowSelector.ItemText (40), "E 2");
    EXPECT_EQ (module.highSelector.ItemText (27), "?");
    EXPECT_EQ (module.lowSelector.Current(), 40);
    EXPECT_EQ (module.highSelector.Current(), 64);
    // The item index is the key itself, so choosing item 45 makes 45 the lowest key.
    module.lowSelector.DoAction (45);
    module.highSelector.DoAction (60);
    EXPECT_EQ (module.FromKey(), 45);
    EXPECT_EQ (module.ToKey(), 60);
}
