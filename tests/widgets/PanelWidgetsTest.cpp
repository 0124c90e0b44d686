/*
 * Checks the mouse handling, placement and drawing helpers for module panels against hand-worked
 * pixel values. The fixture joins a fake API, a module and a fake render loop at 100 pixels per
 * centimetre, and Own reaches the sources of the module's own host, which the widgets write to.
 * Gestures go in as single frames; afterwards the tests read the stored values, the sprites queued
 * in the loop's layer 0 and the parameter areas registered with the loop.
 */
#include "modules/framework/Layout.h"
#include "modules/framework/PanelWidgets.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

namespace
{
    struct WidgetTest : ::testing::Test
    {
        WidgetTest()
        {
            loop.dotsPerInch = 254.0f; // 100 pixels per centimetre
            loop.framesPerSecond = 60.0f;
            // The mouse handlers are passed the module but no loop, so the module has to know the
            // loop before one of them runs.
            module.renderLoop = &loop;
        }

        ModulationSource& Own (int index) { return api.sets[api.ownHost][static_cast<size_t> (index)]; }

        WidgetAPI api;
        WidgetModule module { api };
        FakeRenderLoop loop;
        Sprite knob = Rect (100, 100, 50, 50);
    };
}

TEST (Rectangles, RelativeAndPixelSizesAndNegativeSpans)
{
    const Sprite parent = Rect (10, 20, 200, 100);
    Sprite out;
    // A negative size is a length in pixels, so -40 gives a width of 40, while 0.25 is a share of
    // the parent's height of 100. Positions are shares too: 10 + 0.5 * 200 = 110.
    PlaceSprite (out, parent, nullptr, 0.5f, 0.5f, -40.0f, 0.25f);
    EXPECT_FLOAT_EQ (out.x, 110.0f);
    EXPECT_FLOAT_EQ (out.y, 70.0f);
    EXPECT_FLOAT_EQ (out.w, 40.0f);
    EXPECT_FLOAT_EQ (out.h, 25.0f);

    // Here a negative span runs backwards from its start: 0.5 with -0.25 covers 0.25 to 0.5 of the
    // parent, which is x 60 and width 50.
    SubSprite (out, parent, 0.5f, 0.0f, -0.25f, 1.0f);
    EXPECT_FLOAT_EQ (out.x, 10.0f + 0.25f * 200.0f);
    EXPECT_FLOAT_EQ (out.w, 50.0f);

    MouseState m;
    // The parent covers x 10 to 210 and y 20 to 120. The far edges do not belong to it: 209 and
    // 119 are inside, 210 and 120 are not.
    m.x = 209;
    m.y = 119;
    EXPECT_TRUE (MouseInside (m, parent));
    m.x = 210;
    EXPECT_FALSE (MouseInside (m, parent));
    m.x = 100;
    m.y = 120;
    EXPECT_FALSE (MouseInside (m, parent));
}

TEST_F (WidgetTest, KnobCoversItsRangeInFiveCentimetresAndStopsAtTheEnds)
{
    Own (3).value = 0.2f;
    HandleKnobMouse (module, knob, 3, Gesture::Press (120, 120));
    // Five centimetres are 500 px, so 250 px upwards adds 0.5 to the starting 0.2. The store sets
    // ceil together with value.
    EXPECT_TRUE (HandleKnobMouse (module, knob, 3, Gesture::Drag (120, 120, 0, -250)));
    EXPECT_NEAR (Own (3).value, 0.7f, 1e-5);
    EXPECT_NEAR (Own (3).ceil, 0.7f, 1e-5);
    HandleKnobMouse (module, knob, 3, Gesture::Drag (120, 120, 0, -600));
    EXPECT_FLOAT_EQ (Own (3).value, 1.0f);

    Own (4).value = 0.0f;
    HandleKnobMouse (module, knob, 4, Gesture::Press (120, 120));
    // Movement to the right counts as well as movement up: 250 + 250 px make the full range.
    HandleKnobMouse (module, knob, 4, Gesture::Drag (120, 120, 250, -250));
    EXPECT_FLOAT_EQ (Own (4).value, 1.0f);

    // A drag that began outside the knob leaves it alone even when it passes over it.
    Own (5).value = 0.5f;
    EXPECT_FALSE (HandleKnobMouse (module, knob, 5, Gesture::Drag (10, 10, 110, 110)));
    EXPECT_FLOAT_EQ (Own (5).value, 0.5f);
}

TEST_F (WidgetTest, HoldingStillResetsOnceAfterAboutASecond)
{
    MouseState m = Gesture::Press (120, 120);
    for (int frame = 1; frame <= 120; ++frame)
    {
        // The growing heldFrames marks the hold, while pressed is set in the first frame alone. At
        // 60 frames a second the loop lasts two seconds, long enough to expose a second reset.
        m.heldFrames = frame;
        m.pressed = frame == 1;
        HandleKnobMouse (module, knob, 2, m);
    }
    ASSERT_EQ (api.resets.size(), 1u);
    // Host 0 stands for the module's own host, as in WidgetAPI::GetParameterSources.
    EXPECT_EQ (api.resets[0], std::make_pair (0, 2));
}

TEST_F (WidgetTest, ToggleFlipsAroundOneHalf)
{
    // Exactly 0.5 still counts as off and is switched on; 0.51 counts as on.
    const std::pair<float, float> cases[] = { { 0.5f, 1.0f }, { 0.51f, 0.0f }, { 0.0f, 1.0f } };
    for (const auto& [before, after] : cases)
    {
        Own (6).value = before;
        HandleToggleMouse (module, knob, 6, Gesture::Click (110, 110));
        EXPECT_FLOAT_EQ (Own (6).value, after) << before;
    }
}

TEST_F (WidgetTest, StoresFollowCablesToTheKnobTheyPointAt)
{
    // The reference stays valid when sets[9] is added below, because std::map does not move its
    // elements.
    auto& cable = Own (7);
    cable.kind = ModulationSource::Cable;
    cable.cableHost = 9;
    cable.cableParameter = 2;
    api.sets[9][2].kind = ModulationSource::FloorKnob;
    HandleToggleMouse (module, knob, 7, Gesture::Click (110, 110));
    // The store passes along the cable to host 9, parameter 2; as that source is a FloorKnob, the
    // value lands in floor.
    EXPECT_FLOAT_EQ (api.sets[9][2].floor, 1.0f);
}

TEST_F (WidgetTest, SliderBandReachesAbitBeyondItsEnds)
{
    const Sprite slider = Rect (100, 100, 20, 100);
    Own (8).value = 0.3f;
    // The slider spans y 100 to 200 with 1 at the top. A click 10 px above it is taken and held at
    // 1, one 20 px above is ignored.
    EXPECT_TRUE (HandleSliderMouse (module, slider, 8, Gesture::Click (105, 90), false));
    EXPECT_FLOAT_EQ (Own (8).value, 1.0f);
    Own (8).value = 0.3f;
    EXPECT_FALSE (HandleSliderMouse (module, slider, 8, Gesture::Click (105, 80), false));
    EXPECT_FLOAT_EQ (Own (8).value, 0.3f);
    // With the last argument true the direction turns round: 75 px below the top gives 0.75
    // instead of 0.25.
    HandleSliderMouse (module, slider, 8, Gesture::Click (105, 175), true);
    EXPECT_FLOAT_EQ (Own (8).value, 0.75f);
}

TEST_F (WidgetTest, EnableSwitchByPanelSizeRegistersItsArea)
{
    const Sprite panel = Rect (0, 0, 100, 300);
    module.panelWidth = 5.0f;
    PlaceEnableSwitch (module, panel, MouseState {}, false, ' ');
    EXPECT_TRUE (loop.parameterAreas.empty());

    module.panelWidth = 2.0f;
    PlaceEnableSwitch (module, panel, MouseState {}, false, ' ');
    ASSERT_EQ (loop.parameterAreas.size(), 1u);
    const auto& area = loop.parameterAreas[0];
    EXPECT_EQ (area.hostId, 5);
    EXPECT_EQ (area.parameter, 0);
    // Comes from the fake's GetParameterState: 5 * 1000 + 0.
    EXPECT_EQ (area.state, 5000);
    // The area starts at 0.2 of the panel's width and 0.72 of its height, and is 0.6 of the width
    // across.
    EXPECT_FLOAT_EQ (area.area.x, 20.0f);
    EXPECT_FLOAT_EQ (area.area.y, 216.0f);
    EXPECT_FLOAT_EQ (area.area.w, 60.0f);
    // The switch sprite is the square inside that area.
    ASSERT_EQ (loop.layers[0].size(), 1u);
    EXPECT_FLOAT_EQ (loop.layers[0][0].w, loop.layers[0][0].h);
}

TEST_F (WidgetTest, MainKnobIsSquaredAndRegistered)
{
    module.panelWidth = 3.0f;
    PlaceMainKnob (module, Rect (0, 0, 200, 400), MouseState {}, 1.0f);
    ASSERT_EQ (loop.layers[0].size(), 1u);
    const Sprite& s = loop.layers[0][0];
    // The width gives 108 px, and the height follows it rather than the panel's 400 px.
    EXPECT_FLOAT_EQ (s.w, 0.54f * 200.0f);
    EXPECT_FLOAT_EQ (s.h, s.w);
    EXPECT_FLOAT_EQ (s.meter, 1.0f);
    ASSERT_EQ (loop.parameterAreas.size(), 1u);
    EXPECT_EQ (loop.parameterAreas[0].parameter, 1);
}

TEST (GridLayout, VisitsCellsRowByRowOrColumnByColumn)
{
    UI::GridLayout rows (2, 3, 0.1f, 0.0f, true);
    rows.Next();
    rows.Next();
    // Two steps along two columns finish row 0, so this is column 0 of row 1. The gap of 0.1 is
    // split over both sides: x begins at 0.05 and the width is 0.5 - 0.1.
    auto cell = rows.Rect();
    EXPECT_FLOAT_EQ (cell.x, 0.05f);
    EXPECT_FLOAT_EQ (cell.y, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ (cell.w, 0.4f);

    // Going down the columns, three steps finish column 0 and lead to the top of column 1.
    UI::GridLayout columns (2, 3, 0.0f, 0.0f, false);
    for (int i = 0; i < 3; ++i)
        columns.Next();
    cell = columns.Rect();
    EXPECT_FLOAT_EQ (cell.x, 0.5f);
    EXPECT_FLOAT_EQ (cell.y, 0.0f);
    columns.Reset();
    EXPECT_FLOAT_EQ (columns.Rect().x, 0.0f);
}

TEST_F (WidgetTest, StringMetersDrawAtMostSixStrings)
{
    float pitches[9] = { 40, 45, 50, 55, 59, 64, 70, 71, 72 };
    float levels[9] = { 100, 100, 100, 100, 100, 100, 100, 100, 100 };
    float a[36];
    float b[72];
    DrawStringMeters (1, module, Rect (0, 0, 100, 100), 40, pitches, levels, 9, a, b, loop);
    // Each string pushes an area and a line for buffer A and again for buffer B.
    EXPECT_EQ (loop.layers[0].size(), 6u * 4u);

    // The layer keeps its sprites between calls, so it is emptied before the case of zero strings.
    loop.layers[0].clear();
    DrawStringMeters (1, module, Rect (0, 0, 100, 100), 40, pitches, levels, 0, a, b, loop);
    EXPECT_TRUE (loop.layers[0].empty());
}

TEST (StringMeters, PitchClassesTakeTheirHueFromTheCircleOfFifths)
{
    // C sits at position 0 of the circle: hue 4/12, pure green at half saturation.
    EXPECT_EQ (PitchClassColour (60.0f, 255), 0xff80ff80u);
    // G, one fifth up, is a step further round the hue circle.
    EXPECT_EQ (PitchClassColour (67.0f, 255), 0xff80ffbfu);
}
