/*
 * Draws on SecretTexture surfaces and inspects them without rasterising: their size, uniform axes,
 * change mark and the records left in the three planes, 0 for main, 1 for relief and 2 for meter.
 * Opcodes turns a plane into its list of record types, which the tests compare as a whole or count
 * through CountOf. Records add up as calls are made, so the table-driven tests take a fresh
 * surface for each case.
 */
#include "ui/render/SecretTexture.h"
#include "ui/views/Style.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace
{
    // The opcodes of a plane in order.
    std::vector<int> Opcodes (const CommandBuffer& plane)
    {
        std::vector<int> opcodes;
        for (int32_t offset = 0; offset < plane.size;)
        {
            const int32_t size = MeasureRecord (plane.data, plane.size, offset);
            // A record of size 0 would never move the offset, so the walk stops here and returns
            // what it has read so far.
            if (size == 0)
                break;
            opcodes.push_back (plane.data[offset]);
            offset += size;
        }
        return opcodes;
    }

    int CountOf (const std::vector<int>& opcodes, DrawOp op)
    {
        return static_cast<int> (std::count (opcodes.begin(), opcodes.end(), static_cast<int> (op)));
    }
}

TEST (SecretTextureTest, SizeFollowsTheSpriteUnlessTooSmallOrAnImageAlreadyHasOne)
{
    SecretTexture texture;
    texture.SetSize (0.5f, 10.0f);
    EXPECT_EQ (texture.width, 0);
    texture.SetSize (10.5f, 20.4f);
    EXPECT_EQ (texture.width, 11);
    EXPECT_EQ (texture.height, 20);
    texture.SetSize (30.0f, 40.0f);
    EXPECT_EQ (texture.width, 30);

    SecretTexture image;
    image.kind = SecretTexture::ImageSurface;
    image.SetSize (64.0f, 32.0f);
    image.SetSize (100.0f, 100.0f);
    EXPECT_EQ (image.width, 64);
    EXPECT_EQ (image.height, 32);
}

// The target's height is still 0, which counts as missing, so it takes 50; the width of 7 is kept
// although the source has 40.
TEST (SecretTextureTest, AdoptSizeFillsOnlyMissingSides)
{
    SecretTexture source;
    source.SetSize (40.0f, 50.0f);
    SecretTexture target;
    target.width = 7;
    target.AdoptSize (source);
    EXPECT_EQ (target.width, 7);
    EXPECT_EQ (target.height, 50);
}

// Each axis is judged on its own: the 0 is ignored and leaves the default 1, and the 2 beside it
// still takes effect.
TEST (SecretTextureTest, DivisorsChangeOnlyForPositiveValues)
{
    SecretTexture texture;
    texture.SetDivisors (0, 2);
    EXPECT_EQ (texture.GetDivisorX(), 1);
    EXPECT_EQ (texture.GetDivisorY(), 2);
}

// Holds only while nothing else creates a surface between the two declarations.
TEST (SecretTextureTest, SerialsGrowByOnePerSurface)
{
    SecretTexture first;
    SecretTexture second;
    EXPECT_EQ (second.GetSerial(), first.GetSerial() + 1);
}

// The value 3 has both axis bits set, meaning constant across and down. One text call drops all
// three planes to 0, including a relief and a meter plane that held only full rectangles.
TEST (SecretTextureTest, TextAnywhereMakesEveryPlaneNonUniform)
{
    SecretTexture texture;
    texture.DrawPlaneRectangle (1, 0xff000000u, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture.DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    EXPECT_EQ (texture.GetUniformAxes (1), 3);
    texture.DrawText ("label", 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_EQ (texture.GetUniformAxes (plane), 0);
}

TEST (SecretTextureTest, ClearLeavesAnEmptyChangedUniformSurface)
{
    SecretTexture texture;
    texture.DrawKnob (true, 0, nullptr, "Gain");
    // Taking the mark off first shows that Clear itself sets it.
    texture.SetPlaneChanged (0, false);
    texture.Clear();
    EXPECT_TRUE (texture.IsChanged());
    EXPECT_TRUE (texture.IsEmpty());
    EXPECT_EQ (texture.GetUniformAxes (0), 3);
}

TEST (SecretTextureTest, PlaneNumbersOtherThanReliefAndMeterMeanTheMainPlane)
{
    SecretTexture texture;
    texture.SetPlaneColour (7, 0xff000000u);
    texture.SetPlaneColour (-1, 0xff000000u);
    EXPECT_EQ (texture.ReadPlane (0)->size, 10);
    EXPECT_EQ (texture.EditPlane (99), texture.EditPlane (0));
    EXPECT_TRUE (texture.IsPlaneEmpty (1));
    EXPECT_TRUE (texture.IsPlaneEmpty (2));
}

TEST (SecretTextureTest, TextInWithNullTextWritesNothing)
{
    SecretTexture texture;
    texture.DrawTextIn (nullptr, 0xffffffffu, 0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_TRUE (texture.IsEmpty());
    texture.DrawTextIn ("x", 0xffffffffu, 0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ (Opcodes (*texture.ReadPlane (0)), (std::vector<int> { 5, 15 }));
}

// Only the text decides: the second call changes another argument, yet the plane keeps its size
// and the surface stays unmarked. New text replaces the old drawing instead of adding to it, so
// Reverb is gone once Delay is shown.
TEST (SecretTextureTest, ListItemDrawsOnlyWhenItsTextChanges)
{
    SecretTexture texture;
    texture.DrawListItem ("Reverb", 1, nullptr, false, 0.3f, 0.0f);
    const int32_t size = texture.ReadPlane (0)->size;
    texture.SetPlaneChanged (0, false);
    texture.DrawListItem ("Reverb", 1, nullptr, true, 0.3f, 0.0f);
    EXPECT_EQ (texture.ReadPlane (0)->size, size);
    EXPECT_FALSE (texture.IsChanged());
    texture.DrawListItem ("Delay", 1, nullptr, false, 0.3f, 0.0f);
    EXPECT_TRUE (texture.ShowsText ("Delay"));
    EXPECT_FALSE (texture.ShowsText ("Reverb"));
}

// DrawLabel starts the main and relief planes afresh but leaves the meter plane, so a meter drawn
// earlier survives a change of label.
TEST (SecretTextureTest, LabelKeepsTheMeterPlane)
{
    SecretTexture texture;
    texture.DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    texture.DrawPlaneRectangle (1, 0xff000000u, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture.DrawLabel ("Input");
    EXPECT_EQ (Opcodes (*texture.ReadPlane (2)), (std::vector<int> { 123 }));
    EXPECT_TRUE (texture.IsPlaneEmpty (1));
    EXPECT_EQ (Opcodes (*texture.ReadPlane (0)), (std::vector<int> { 5, 11, 5, 15 }));
}

// Five steps leave four intervals: 0.3 x 4 = 1.2 rounds to 1, and 1 / 4 shows as 25. The sign of
// the count makes no difference. With 1 or 0 steps there is no interval to divide by, so 0.3 stays
// and shows as 30.
TEST (SecretTextureTest, ParameterKnobShowsTheQuantisedValue)
{
    struct Case
    {
        int steps;
        const char* shown;
    };
    for (const auto& c : { Case { 5, "25" }, Case { -5, "25" }, Case { 1, "30" }, Case { 0, "30" } })
    {
        SCOPED_TRACE (c.steps);
        SecretTexture texture;
        texture.DrawParameterKnob (true, nullptr, nullptr, nullptr, c.steps, 0.3f);
        EXPECT_TRUE (texture.ShowsText (c.shown));
    }
}

TEST (SecretTextureTest, CompositeRecipesWriteTheirRecordsOnTheRightPlanes)
{
    // The table's lambdas capture this by reference, so it must outlive them. The flat look
    // empties a panel's relief plane, but the switch glyph still records relief with it.
    Style flat;
    flat.flatLook = 1;

    struct Case
    {
        const char* name;
        std::function<void (SecretTexture&)> draw;
        // The three lists are compared whole and in order, so one extra, missing or swapped record
        // fails the case.
        std::vector<int> main;
        std::vector<int> relief;
        std::vector<int> meter;
    };
    const std::vector<Case> cases {
        { "button with text", [] (SecretTexture& t) { t.DrawButton ("OK", true, nullptr, 1, 1); },
          { 5, 16, 5, 15 }, { 116 }, { 123 } },
        { "button without text", [] (SecretTexture& t) { t.DrawButton ("", false, nullptr, 1, 1); },
          { 5, 16 }, { 116 }, { 123 } },
        { "tile", [] (SecretTexture& t) { t.DrawTile (nullptr, true); }, { 5, 16 }, {}, { 123 } },
        { "plain tile", [] (SecretTexture& t) { t.DrawPlainTile(); }, { 5, 11 }, {}, { 123 } },
        { "round button", [] (SecretTexture& t) { t.DrawRoundButton ("R", nullptr); },
          { 5, 14, 5, 14, 5, 15 }, {}, { 124 } },
        { "panel", [] (SecretTexture& t) { t.DrawPanel (0.0f, 0.0f, 1.0f, 1.0f, nullptr); },
          { 5, 16, 5, 16 }, { 125 }, { 123 } },
        { "flat panel", [&] (SecretTexture& t) { t.DrawPanel (0.0f, 0.0f, 1.0f, 1.0f, &flat); },
          { 5, 16, 5, 16 }, {}, { 123 } },
        { "glyph play", [] (SecretTexture& t) { t.DrawGlyphButton ('>', true, 0, nullptr); },
          { 5, 14, 5, 14, 5, 16, 5, 16, 5, 5, 30 }, { 5, 14, 117, 5, 30 }, { 123, 5, 30 } },
        { "glyph hash", [] (SecretTexture& t) { t.DrawGlyphButton ('#', false, 0, nullptr); },
          { 5, 5, 16, 5, 5, 16 }, {}, { 5, 14 } },
        { "glyph stop", [] (SecretTexture& t) { t.DrawGlyphButton ('S', false, 0, nullptr); },
          { 5, 14, 5, 14, 5, 16, 5, 16, 5 }, { 116, 117 }, { 123 } },
        { "glyph letter", [&] (SecretTexture& t) { t.DrawGlyphButton ('M', false, 0, &flat); },
          { 5, 5, 16, 5, 14, 5, 15 }, {}, { 123 } },
        { "glyph switch", [&] (SecretTexture& t) { t.DrawGlyphButton (' ', true, 1, &flat); },
          { 5, 11, 5, 14, 5, 16 }, { 116, 116, 5, 16, 117 }, { 123, 122, 123 } },
        { "toggle", [] (SecretTexture& t) { t.DrawToggle (true, nullptr); },
          { 5, 16, 5, 11, 5, 11 }, { 116, 116, 117 }, { 123 } },
        { "colour picker", [] (SecretTexture& t) { t.DrawColourPicker (0.5f, 0.5f, 0.5f); }, { 76 }, {}, {} },
        { "built-in shape", [] (SecretTexture& t) { t.DrawBuiltInShape (20, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f); },
          { 5, 17 }, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SecretTexture texture;
        c.draw (texture);
        EXPECT_EQ (Opcodes (*texture.ReadPlane (0)), c.main);
        EXPECT_EQ (Opcodes (*texture.ReadPlane (1)), c.relief);
        EXPECT_EQ (Opcodes (*texture.ReadPlane (2)), c.meter);
    }
}

// On the pointer dial the 42 ticks go to the meter plane alone: the pointer adds one line to each
// plane, which makes 43 there and 1 on relief and main. It has no pie segment, while the plain
// dial has one.
TEST (SecretTextureTest, DialsDrawFortyTwoTicksAndThePointerOnEveryPlane)
{
    SecretTexture dial;
    dial.DrawDial (false, false, 0.0f, 0.0f, 1.0f);
    const auto dialMeter = Opcodes (*dial.ReadPlane (2));
    EXPECT_EQ (CountOf (dialMeter, DrawOp::Line), 42);
    EXPECT_EQ (CountOf (dialMeter, DrawOp::PieSegment), 1);

    SecretTexture pointer;
    pointer.DrawPointerDial (true, true, 0.5f, 0.0f, 1.0f);
    EXPECT_EQ (CountOf (Opcodes (*pointer.ReadPlane (2)), DrawOp::Line), 43);
    EXPECT_EQ (CountOf (Opcodes (*pointer.ReadPlane (2)), DrawOp::PieSegment), 0);
    EXPECT_EQ (CountOf (Opcodes (*pointer.ReadPlane (1)), DrawOp::Line), 1);
    EXPECT_EQ (CountOf (Opcodes (*pointer.ReadPlane (0)), DrawOp::Line), 1);
}

TEST (SecretTextureTest, PlainTilesStayUniformAndTakeAThreeByThreeCell)
{
    SecretTexture texture;
    texture.DrawPlainTile();
    EXPECT_EQ (texture.GetUniformAxes (0), 3);
    // Setting the axes replaces the earlier value: merging 1 into 3 would leave 3.
    texture.SetUniformAxes (1);
    EXPECT_EQ (texture.GetUniformAxes (0), 1);
}
