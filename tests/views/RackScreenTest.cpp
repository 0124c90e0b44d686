#include "modules/framework/VSTHostProcessor.h"
#include "tests/framework/FrameworkFakes.h"
#include "ui/rack/ModuleView.h"
#include "ui/rack/ModulesView.h"
#include "modules/framework/PluginView.h"
#include "ui/render/DrawCallBuilder.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/ScrollState.h"

#include <gtest/gtest.h>

#include <map>

#include <array>
#include <cmath>

namespace
{
    ParameterArea Area (int32_t host, int32_t parameter, int32_t state, float x, float y, float w, float h)
    {
        ParameterArea a;
        a.hostId = host;
        a.parameter = parameter;
        a.state = state;
        a.area.x = x;
        a.area.y = y;
        a.area.w = w;
        a.area.h = h;
        return a;
    }

    struct Component final : RenderComponent
    {
        Component() : RenderComponent (nullptr) {}
    };
}

TEST (RackScreen, CablesStartAndEndOnTheSmallestAcceptingParameter)
{
    // Two nested knobs of state 7, a same-sized one after the inner one, and one of each other state.
    std::vector<ParameterArea> areas { Area (1, 1, 7, 0, 0, 100, 100), Area (1, 2, 7, 10, 10, 20, 20),
                                       Area (2, 1, 7, 10, 10, 20, 20) };
    EXPECT_EQ (ModulesView::FindCableSource (areas, 15, 15), 1);
    EXPECT_EQ (ModulesView::FindCableSource (areas, 50, 50), 0);
    EXPECT_EQ (ModulesView::FindCableSource (areas, 100, 50), -1);

    struct Case
    {
        int32_t source;
        std::vector<int32_t> accepted;
    };
    const Case cases[] { { 0, { 1 } }, { 2, { 3, 4, 6, 7 } }, { 4, { 3, 4, 6, 7 } }, { 5, { 6, 7 } },
                         { 7, { 6, 7 } }, { 1, {} }, { 3, {} }, { 6, {} }, { 8, {} } };
    for (const auto& c : cases)
        for (int32_t state = 0; state <= 8; ++state)
        {
            const std::vector<ParameterArea> one { Area (3, 4, state, 0, 0, 10, 10) };
            const bool accepts = std::find (c.accepted.begin(), c.accepted.end(), state) != c.accepted.end();
            EXPECT_EQ (ModulesView::FindCableTarget (one, 5, 5, c.source), accepts ? 0 : -1)
                << "source " << c.source << ", target " << state;
        }
    for (const int32_t state : { 1, 3, 6, 8 })
        EXPECT_EQ (ModulesView::FindCableSource ({ Area (3, 4, state, 0, 0, 10, 10) }, 5, 5), -1) << state;
}

TEST (RackScreen, ACableEndingOnAnotherKnobThatRefusesItIsRefused)
{
    // A source of state 5 (accepted by 6 and 7) at host 1; knobs of states 1 and 6 elsewhere.
    const std::vector<ParameterArea> areas { Area (1, 1, 5, 0, 0, 10, 10), Area (2, 1, 1, 20, 0, 10, 10),
                                             Area (2, 2, 6, 40, 0, 10, 10), Area (3, 1, 1, 60, 0, 40, 40),
                                             Area (3, 2, 7, 70, 10, 10, 10) };
    const struct
    {
        float x, y;
        int refusing;
    } ends[] {
        { 25, 5, 1 },    // a knob that takes no cable from this source
        { 45, 5, -1 },   // an accepting knob
        { 5, 5, -1 },    // back on the source: a plain turn
        { 150, 5, -1 },  // empty rack
        { 62, 5, 3 },    // the refusing outer area
        { 75, 15, -1 },  // the accepting knob inside it
    };
    for (const auto& e : ends)
        EXPECT_EQ (ModulesView::FindRefusingKnob (areas, e.x, e.y, 1, 1, 5), e.refusing) << e.x << "," << e.y;
}

TEST (RackScreen, ARopeStartsStraightSagsAndKeepsItsEndsOnTheWidgets)
{
    ModulesView::CableRope rope (0.1f, 0.5f, 0.9f, 0.5f);
    for (int i = 0; i < ModulesView::CableRope::pointCount; ++i)
    {
        EXPECT_NEAR (rope.points[2 * i], 0.1f + 0.8f * static_cast<float> (i) / 29.0f, 1e-6);
        EXPECT_FLOAT_EQ (rope.points[2 * i + 1], 0.5f);
    }
    for (int frame = 0; frame < 20; ++frame)
        rope.Step();
    EXPECT_FLOAT_EQ (rope.points[0], 0.1f);
    EXPECT_FLOAT_EQ (rope.points[1], 0.5f);
    EXPECT_FLOAT_EQ (rope.points[58], 0.9f);
    EXPECT_FLOAT_EQ (rope.points[59], 0.5f);
    // Gravity pulls the inner points down (y grows downwards); none is lost to a non-number.
    for (int i = 1; i < 29; ++i)
    {
        EXPECT_TRUE (std::isfinite (rope.points[2 * i]) && std::isfinite (rope.points[2 * i + 1]));
        EXPECT_GT (rope.points[2 * i + 1], 0.5f) << i;
    }

    rope.SetEnds (0.2f, 0.3f, 0.6f, 0.7f);
    rope.Step();
    EXPECT_FLOAT_EQ (rope.points[0], 0.2f);
    EXPECT_FLOAT_EQ (rope.points[59], 0.7f);
}

TEST (RackScreen, HorizontalScrollFollowsSidewaysRightDragsAndTheWheel)
{
    Sprite rack;
    rack.w = 200.0f;
    rack.h = 100.0f;
    ScrollState s;
    s.lower = -1.0;
    s.upper = 0.0;
    s.snap = 0;

    MouseState press;
    press.x = 100;
    press.y = 50;
    press.pressed = 1;
    press.buttonDown = 1;
    press.rightButton = 1;
    ScrollState::UpdateHorizontal (s, press, rack);
    EXPECT_EQ (s.grabbed, 1);

    MouseState drag = press;
    drag.pressed = 0;
    drag.dragging = 1;
    drag.dragDistanceX = -50;
    drag.dragDeltaX = -50;
    drag.dragDistanceY = 10;
    ScrollState::UpdateHorizontal (s, drag, rack);
    EXPECT_DOUBLE_EQ (s.position, -0.25);
    EXPECT_DOUBLE_EQ (s.velocity, -50.0);

    // A mainly vertical drag does not move it; the fling coasts on.
    drag.dragDistanceY = 80;
    ScrollState::UpdateHorizontal (s, drag, rack);
    EXPECT_NEAR (s.position, -0.25 - 45.0 / 200.0, 1e-12);

    // Held at 0.02 beyond the limits.
    MouseState wheel;
    wheel.x = 100;
    wheel.y = 50;
    wheel.wheelX = 5.0f;
    ScrollState::UpdateHorizontal (s, wheel, rack);
    EXPECT_DOUBLE_EQ (s.position, 0.02);

    // The button up and within 0.001 of a whole number: settled.
    ScrollState settling;
    settling.grabbed = 1;
    settling.position = -0.9995;
    settling.lower = -1.0;
    settling.upper = 0.0;
    ScrollState::UpdateHorizontal (settling, MouseState {}, rack);
    EXPECT_EQ (settling.grabbed, 0);
    EXPECT_DOUBLE_EQ (settling.position, -1.0);
}

TEST (RackScreen, PolylineRecordsCarryTheirWidthColourAndEdgeValues)
{
    Component loop;
    loop.BeginFrame (800, 600, 0, false, 100.0f, 60.0f);
    Sprite area;
    area.h = 600.0f;
    area.w = 100.0f;
    const float points[] { 0.0f, 1.0f, 1.0f, -1.0f };
    loop.DrawPolyline (area, points, 1, 1.0f, 1.0f, -1.0f, false);
    EXPECT_TRUE (loop.layers[0].empty());

    loop.currentColour = 0xff112233;
    loop.DrawPolyline (area, points, 2, 1.0f, 1.0f, -1.0f, false);
    loop.currentColour = 0xffffffff;
    ASSERT_EQ (loop.layers[0].size(), 2u);
    EXPECT_EQ (loop.layers[0][0].colour, 0xff112233u);
    EXPECT_EQ (loop.layers[0][1].colour, 0xff112233u);
    const auto line = LineRecord::Read (loop.layers[0][1]);
    EXPECT_EQ (line.count, 2);
    EXPECT_EQ (line.data, points);
    EXPECT_FLOAT_EQ (line.width, 0.5f);
    EXPECT_FLOAT_EQ (line.Down (1.0f), 0.0f);
    EXPECT_FLOAT_EQ (line.Down (-1.0f), 1.0f);
    EXPECT_FLOAT_EQ (line.Down (0.0f), 0.5f);

    // A quarter-height area scales the width.
    area.h = 150.0f;
    loop.DrawPlot (area, points, 4, 1.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (LineRecord::Read (loop.layers[0][3]).width, 0.25f);
}

TEST (RackScreen, PluginKnobsFillAGridOrTheLayoutsBandsAndStopAt32)
{
    Sprite panel;
    panel.w = 400.0f;
    panel.h = 400.0f;
    std::vector<GenericPluginView::Cell> cells;

    // Five parameters without a layout: two columns, filled row by row.
    GenericPluginView::PlaceKnobs ({}, 5, panel, cells, nullptr);
    ASSERT_EQ (cells.size(), 5u);
    const float expected[5][2] { { 0, 0 }, { 200, 0 }, { 0, 100 }, { 200, 100 }, { 0, 200 } };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (cells[i].parameter, (int32_t) i);
        EXPECT_FLOAT_EQ (cells[i].area.x, expected[i][0]);
        EXPECT_FLOAT_EQ (cells[i].area.y, expected[i][1]);
        EXPECT_FLOAT_EQ (cells[i].area.w, 200.0f);
        EXPECT_FLOAT_EQ (cells[i].area.h, 100.0f);
    }

    // Two groups of four: the first in the top band, the last in the bottom band, the bands between empty.
    const std::vector<int> twoGroups { 0, -1, 1, -1, 2, -1, 3, -2, 4, -1, 5, -1, 6, -1, 7 };
    std::vector<float> lines;
    GenericPluginView::PlaceKnobs (twoGroups, 8, panel, cells, &lines);
    ASSERT_EQ (cells.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_FLOAT_EQ (cells[i].area.y, i < 4 ? 0.0f : 300.0f);
        EXPECT_FLOAT_EQ (cells[i].area.x, 100.0f * (float) (i % 4));
        EXPECT_FLOAT_EQ (cells[i].area.w, 100.0f);
    }
    // A line under the first group and three between the columns of each group.
    EXPECT_EQ (lines.size(), 4u * (1 + 3 + 3));

    // A layout of 40 parameters: 32 knobs, one per parameter, in the layout's order.
    std::vector<int> many;
    for (int i = 0; i < 40; ++i)
    {
        if (i > 0)
            many.push_back (i % 4 == 0 ? -2 : -1);
        many.push_back (i);
    }
    GenericPluginView::PlaceKnobs (many, 40, panel, cells, nullptr);
    ASSERT_EQ (cells.size(), 32u);
    for (size_t k = 0; k < cells.size(); ++k)
        EXPECT_EQ (cells[k].parameter, (int32_t) k);

    // The parameter area keeps the knobs square-ish: two columns on a wide sprite get side margins.
    Sprite wide;
    wide.w = 1000.0f;
    wide.h = 500.0f;
    const Sprite area = GenericPluginView::ParameterArea (wide, 5);
    const float t = 4.0f * 1000.0f / 440.0f;
    const float margin = (1.0f - 2.0f / t) / 4.0f;
    EXPECT_NEAR (area.x, margin * 1000.0f, 1e-3);
    EXPECT_NEAR (area.w, (1.0f - 2.0f * margin) * 1000.0f, 1e-3);
    EXPECT_FLOAT_EQ (area.y, 55.0f);
    EXPECT_FLOAT_EQ (area.h, 440.0f);
}

namespace
{
    // The current patch the module view reads, kept by the first API and shared with the views' own ones.
    class PatchAPI : public FakeModuleAPI
    {
    public:
        PatchAPI() : root (this) {}
        explicit PatchAPI (PatchAPI* first) : root (first) {}

        ModuleAPI* CreateModuleAPI() override { return new PatchAPI (root); }
        void ReadCurrentPatch (CurrentPatch& out) override { out = root->patch; }

        PatchAPI* root;
        CurrentPatch patch;
    };
}

TEST (RackScreen, TheModuleViewClosesWhenAnotherPatchIsLoaded)
{
    PatchAPI api;
    api.patch = { "Song", 4, 3, 6 };
    Component loop;
    ModuleView view (api, loop, 6);
    loop.BeginFrame (800, 600, 0, false, 100.0f, 60.0f);
    EXPECT_TRUE (view._Draw (loop.screen, MouseState {}, KeyState {}, loop));
    // No slot behind the host id: nothing is drawn but the light, whose last value shows a stopped transport.
    ASSERT_EQ (loop.layers[0].size(), 1u);
    EXPECT_FLOAT_EQ (loop.layers[0][0].h, 0.125f);

    api.patch.number = 5;
    EXPECT_FALSE (view._Draw (loop.screen, MouseState {}, KeyState {}, loop));
    api.patch = { "Other", 4, 3, 6 };
    EXPECT_FALSE (view._Draw (loop.screen, MouseState {}, KeyState {}, loop));
}

namespace
{
    // A processor with parameters and no face of its own; parameter 3 asks to be hidden.
    class KnobProcessor final : public VSTHostProcessor
    {
    public:
        std::string GetName() override { return "Knobs"; }
        int GetNumPrograms() override { return 1; }
        std::string GetProgramName (int) override { return {}; }
        void SetCurrentProgram (int) override {}
        int GetNumParameters() override { return 5; }
        std::string GetParameterName (int p) override { return "P" + std::to_string (p); }
        double GetParameter (int p) override
        {
            const auto found = set.find (p);
            return found != set.end() ? found->second : p == 4 ? 1.5 : 0.2 * p;
        }
        void SetParameter (int p, double value) override { set[p] = value; }
        void GetParameterLayout (int, std::vector<int>&) override {}
        void GetParameterRange (int p, double& low, double& high, double& step, bool& hidden) override
        {
            low = 0.0;
            high = 1.0;
            step = 0.0;
            hidden = p == 3;
        }
        void SetState (const void*, int) override {}
        int GetNumInputs() override { return 2; }
        int GetNumOutputs() override { return 2; }

        std::map<int, double> set;
    };

    class SourceAPI : public FakeModuleAPI
    {
    public:
        SourceAPI() : root (this) {}
        explicit SourceAPI (SourceAPI* first) : root (first) {}

        ModuleAPI* CreateModuleAPI() override { return new SourceAPI (root); }
        ModulationSource* SetParameterValue (int host, int parameter, float value) override
        {
            root->written.push_back ({ host, parameter, value });
            auto& source = root->sources[(size_t) parameter];
            source.value = value;
            return &source;
        }
        int32_t GetParameterState (int host, int parameter) override { return root->states[{ host, parameter }]; }
        void SetParameterState (int host, int parameter, int state) override { root->states[{ host, parameter }] = state; }

        struct Write
        {
            int host;
            int parameter;
            float value;
        };
        SourceAPI* root;
        std::vector<Write> written;
        std::array<ModulationSource, 8> sources;
        std::map<std::pair<int, int>, int32_t> states;
    };
}

TEST (RackScreen, AGenericPluginViewShowsOneKnobPerShownParameterAtItsValue)
{
    SourceAPI api;
    Component loop;
    GenericPluginView view (api, loop, std::make_shared<KnobProcessor>(), 9);
    loop.BeginFrame (800, 600, 0, false, 100.0f, 60.0f);
    Sprite area;
    area.w = 800.0f;
    area.h = 600.0f;
    EXPECT_TRUE (view._Draw (area, MouseState {}, KeyState {}, loop));

    // The processor's values, held to 0..1, go to the slot's sources so that the knobs follow the plug-in.
    ASSERT_EQ (api.written.size(), 4u);
    const float values[] { 0.0f, 0.2f, 0.4f, 1.0f };
    const int parameters[] { 0, 1, 2, 4 };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (api.written[i].host, 9);
        EXPECT_EQ (api.written[i].parameter, parameters[i]);
        EXPECT_FLOAT_EQ (api.written[i].value, values[i]);
    }
    // The title, the body and four square knobs at their values.
    std::vector<const Sprite*> knobs;
    for (const auto& s : loop.layers[0])
        if (s.texture != nullptr && s.w == s.h)
            knobs.push_back (&s);
    ASSERT_EQ (knobs.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (knobs[i]->meter, values[i]);
    EXPECT_EQ (knobs[0]->texture->IsEmpty(), false);
}

// The knobs are a module's: a left drag turns the plug-in's parameter, each knob offers its place to cables, and a
// cable into a knob makes the plug-in follow the knob at its other end. A long name keeps its end as the title.
TEST (RackScreen, AGenericPluginViewsKnobsTurnAndTakeCables)
{
    SourceAPI api;
    Component loop;
    auto processor = std::make_shared<KnobProcessor>();
    GenericPluginView view (api, loop, processor, 9);
    Sprite area;
    area.w = 800.0f;
    area.h = 600.0f;
    const auto frame = [&] (const MouseState& mouse)
    {
        loop.BeginFrame (800, 600, 0, false, 100.0f, 60.0f);
        loop.dotsPerInch = 254.0f;
        EXPECT_TRUE (view._Draw (area, mouse, KeyState {}, loop));
    };
    frame ({});
    ASSERT_EQ (loop.parameterAreas.size(), 4u);
    for (const auto& place : loop.parameterAreas)
    {
        EXPECT_EQ (place.hostId, 9);
        EXPECT_EQ (place.state, 4) << place.parameter;
    }
    const Sprite knob = loop.parameterAreas[1].area;
    EXPECT_EQ (knob.w, knob.h);

    // Pressed on parameter 1 (at 0.2), then dragged 2 cm up: a fifth of the range a centimetre.
    MouseState mouse;
    mouse.x = (int) (knob.x + knob.w / 2);
    mouse.y = (int) (knob.y + knob.h / 2);
    mouse.pressed = 1;
    mouse.buttonDown = 1;
    frame (mouse);
    mouse.pressed = 0;
    mouse.dragging = 1;
    mouse.dragDistanceY = -200;
    frame (mouse);
    ASSERT_EQ (processor->set.count (1), 1u);
    EXPECT_NEAR (processor->set[1], 0.6, 1e-6);
    EXPECT_NEAR (api.sources[1].value, 0.6f, 1e-6);
    // A drag begun elsewhere leaves the knobs alone.
    processor->set.clear();
    mouse.y = 2;
    frame (mouse);
    EXPECT_TRUE (processor->set.empty());

    ModulationSource other;
    other.value = 0.75f;
    api.sources[2].kind = ModulationSource::Cable;
    api.sources[2].target = &other;
    frame ({});
    ASSERT_EQ (processor->set.count (2), 1u);
    EXPECT_NEAR (processor->set[2], 0.75, 1e-6);

    EXPECT_EQ (GenericPluginView::Title ("Thirty characters exactly here"), "Thirty characters exactly here");
    EXPECT_EQ (GenericPluginView::Title ("Some Vendor Ultra Synth Pro X64"), "... Vendor Ultra Synth Pro X64");
    // Characters, not bytes.
    EXPECT_EQ (GenericPluginView::Title ("Vendor Gr\xc3\xb6\xc3\x9fter Klangerzeuger 3X"),
               "... r Gr\xc3\xb6\xc3\x9fter Klangerzeuger 3X");
}
