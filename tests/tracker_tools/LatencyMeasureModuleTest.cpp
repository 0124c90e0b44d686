/*
 * Feeds the latency meter blocks of 128 samples with a voice frame beside them, then checks what
 * it shows. The meter keeps an input power and a note pressure curve, and it freezes a fixed time
 * after a note starts so that the gap between the two rises can be read. The tests go from a real
 * tracker's delay, through freezing by note and by click, to the grid spacing, the help text and
 * the drawn curves. Most of them drive the meter through the small Meter fixture.
 */
#include "trackers/modules/LatencyMeasureModule.h"

#include "tests/tracker_tools/ToolTestSupport.h"
#include "tools/track_offline/TrackerRun.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
    constexpr int32_t rate = 48000;
    constexpr int32_t history = LatencyMeasureModule::historyLength;

    // The first shown block of a curve (0 pressure, 1 power) above the level, -1 for none.
    int32_t Rise (const LatencyMeasureModule& meter, int32_t curve, float level)
    {
        // The two curves lie end to end, so power starts at index 128, right after the last
        // pressure value.
        for (int32_t i = 0; i < history; ++i)
            if (meter.GetDisplayValue (curve * history + i) > level)
                return i;
        return -1;
    }

    struct Meter
    {
        Meter() { meter.Prepare (false, rate, 128); }

        // One silent block, or one of constant level, with the frame.
        void Block (SkelmorFrame* frame, float level = 0.0f)
        {
            const std::vector<float> samples (128, level);
            auto block = MonoBlock (samples, 0, 128);
            // The meter must hand back the very frame it was given, because it only listens.
            ASSERT_EQ (meter.Process (&block, frame, nullptr), frame);
        }

        // Declared before the meter, which takes it at construction; members are initialised in
        // this order.
        ToolTestAPI api;
        LatencyMeasureModule meter { api };
    };
}

TEST (LatencyMeasureModule, FigureOnAGeneratedNoteMatchesTheTrackersHopsFromOnsetToNote)
{
    auto tracker = CreateTracker (TrackerKind::Monophonic, rate);
    ASSERT_NE (tracker, nullptr);
    Meter m;

    // The onset falls on a hop boundary, 100 hops in.
    constexpr size_t onsetHop = 100;
    // The onset time is 100 x 256 / 48000, about 0.533 s, which is exactly the first sample of hop
    // 100.
    const auto tone = HarmonicTone (rate, 57.0, 2.0, onsetHop * 256.0 / rate);
    auto frame = std::make_unique<SkelmorFrame>();
    int32_t noteHop = -1;
    float hop[256];
    for (size_t h = 0; (h + 1) * 256 <= tone.size(); ++h)
    {
        // Only the tracker's copy is scaled down; the meter below hears the tone at full level.
        for (size_t i = 0; i < 256; ++i)
            hop[i] = 0.1f * tone[h * 256 + i];
        RecognitionReport report;
        tracker->Process (hop, 256, *frame, report);
        // Keeps the first hop with a voice and ignores later ones.
        if (noteHop < 0 && frame->count > 0)
            noteHop = (int32_t) h;
        // A tracker hop of 256 samples is two meter blocks, and both carry the frame the tracker
        // produced from the whole hop.
        for (size_t half = 0; half < 2; ++half)
        {
            auto block = MonoBlock (tone, h * 256 + 128 * half, 128);
            m.meter.Process (&block, frame.get(), nullptr);
        }
    }

    ASSERT_GE (noteHop, (int32_t) onsetHop);
    // The view must be frozen, or the two rises would move on as further blocks arrive.
    ASSERT_TRUE (m.meter.IsFrozen());
    // Power rises at the onset block and pressure at the note's. With two blocks to a hop, a note
    // found four hops after the onset would put them 8 blocks apart.
    const int32_t powerRise = Rise (m.meter, 1, 0.0f);
    const int32_t pressureRise = Rise (m.meter, 0, 0.0f);
    ASSERT_GE (powerRise, 0);
    ASSERT_GE (pressureRise, 0);
    // The note appears with the first block of its hop's frame.
    EXPECT_EQ (pressureRise - powerRise, 2 * (noteHop - (int32_t) onsetHop));
}

TEST (LatencyMeasureModule, FreezesSeventyNineBlocksAfterANoteStartsWithTheNoteInView)
{
    Meter m;
    auto frame = std::make_unique<SkelmorFrame>();
    // More blocks than the 128 shown, so the view holds nothing but silence.
    for (int i = 0; i < 200; ++i)
        m.Block (frame.get());

    // Loud input from the block before the note: 4 x 0.2 = 0.8. The note at pressure 100 gives 2 x 0.5^2 = 0.5.
    m.Block (frame.get(), 0.2f);
    // The last argument is the voice's age, and an age of 1 marks the block in which a note
    // starts.
    frame->voices[0] = TestVoice (1, 60, 60.0f, 100.0f, 1);
    frame->count = 1;
    m.Block (frame.get(), 0.2f);
    // An older voice is the same note held on, so the blocks that follow do not start the capture
    // again.
    frame->voices[0].age = 2;
    // Plays 78 blocks, one short of the freeze; the single block after the check is the 79th.
    for (int i = 1; i < 79; ++i)
        m.Block (frame.get(), 0.2f);
    EXPECT_FALSE (m.meter.IsFrozen());
    m.Block (frame.get(), 0.2f);
    EXPECT_TRUE (m.meter.IsFrozen());

    // 48 blocks before the note start, the note's block and 79 after it.
    EXPECT_EQ (Rise (m.meter, 1, 0.0f), 47);
    // 48 + 1 + 79 makes the 128 shown blocks, so the note lands on index 48, one after the power
    // that began a block earlier.
    EXPECT_EQ (Rise (m.meter, 0, 0.0f), 48);
    EXPECT_FLOAT_EQ (m.meter.GetDisplayValue (48), 0.5f);
    EXPECT_FLOAT_EQ (m.meter.GetDisplayValue (history + 127), 0.8f);

    // Frozen, the shown plot stays while the histories move on.
    frame->count = 0;
    for (int i = 0; i < 10; ++i)
        m.Block (frame.get());
    // Had the view kept moving, the ten silent blocks would have shifted the rise to index 38.
    EXPECT_EQ (Rise (m.meter, 0, 0.0f), 48);
    EXPECT_FLOAT_EQ (m.meter.GetDisplayValue (history + 127), 0.8f);

    // A new note restarts the capture.
    frame->voices[0] = TestVoice (2, 62, 62.0f, 400.0f, 1);
    frame->count = 1;
    m.Block (frame.get());
    EXPECT_FALSE (m.meter.IsFrozen());
    // The newest block is at the right end, and a pressure of 400 shows as full scale.
    EXPECT_FLOAT_EQ (m.meter.GetDisplayValue (history - 1), 1.0f);
}

TEST (LatencyMeasureModule, NeverFreezesWithoutNewNotesUnlessClicked)
{
    Meter m;
    auto frame = std::make_unique<SkelmorFrame>();
    // With an age of 5 the voice is already sounding when it first appears, so no note start is
    // seen in 1000 blocks.
    frame->voices[0] = TestVoice (1, 60, 60.0f, 50.0f, 5);
    frame->count = 1;
    for (int i = 0; i < 1000; ++i)
        m.Block (frame.get(), 0.1f);
    EXPECT_FALSE (m.meter.IsFrozen());

    FakeRenderLoop loop;
    const Sprite panel { 0.0f, 0.0f, 400.0f, 100.0f };
    MouseState outside;
    // To the right of the 400-wide panel, so this press must be ignored.
    outside.x = 500;
    outside.y = 50;
    outside.pressed = 1;
    m.meter.Render (panel, outside, loop);
    EXPECT_FALSE (m.meter.IsFrozen());

    MouseState press;
    press.x = 200;
    press.y = 50;
    press.pressed = 1;
    m.meter.Render (panel, press, loop);
    EXPECT_TRUE (m.meter.IsFrozen());
}

TEST (LatencyMeasureModule, GridSpacingFollowsAHorizontalDragWithinFiveToFortyMilliseconds)
{
    Meter m;
    // 128 blocks of 128 samples are 16384 samples: 341.33 ms at 48 kHz and 371.52 ms at 44.1 kHz.
    EXPECT_NEAR (m.meter.PlotMilliseconds(), 341.33f, 0.01f);
    m.meter.Prepare (false, 44100, 128);
    EXPECT_NEAR (m.meter.PlotMilliseconds(), 371.52f, 0.01f);
    m.meter.Prepare (false, rate, 128);

    FakeRenderLoop loop;
    const Sprite panel { 0.0f, 0.0f, 400.0f, 100.0f };
    MouseState mouse;
    mouse.x = 100;
    mouse.y = 50;
    m.meter.Render (panel, mouse, loop);
    EXPECT_FLOAT_EQ (m.meter.gridSpacing, 5.0f);

    struct Case
    {
        int32_t drag;
        const char* label;
    };
    // 40 of 400 pixels is a tenth of the plot, 34.13 ms. 200 pixels would be 170.7 ms and is held
    // at 40, and 2 pixels would be 1.7 ms and is raised to 5.
    for (const Case c : { Case { 40, "34ms" }, Case { 200, "40ms" }, Case { 2, "5ms" } })
    {
        mouse.dragging = 1;
        mouse.dragDistanceX = c.drag;
        m.meter.Render (panel, mouse, loop);
        auto* label = static_cast<RecordingTexture*> (m.meter.spacingTexture);
        ASSERT_NE (label, nullptr);
        const auto texts = label->Find ("DrawText");
        ASSERT_FALSE (texts.empty());
        // The texture keeps the texts of earlier cases, so the current label is the last one.
        EXPECT_EQ (texts.back()->text, c.label) << c.drag;
    }

    // Dragging left keeps the spacing.
    mouse.dragDistanceX = -50;
    m.meter.Render (panel, mouse, loop);
    EXPECT_FLOAT_EQ (m.meter.gridSpacing, 5.0f);
}

// The help lines stand in a band of their own between the title bar (the header's top 0.45) and the plot, one row
// each, the first line's text carried over two rows.
TEST (LatencyMeasureModule, TheHelpLinesStandBetweenTheTitleAndThePlot)
{
    Meter m;
    m.meter.DrawHeader ("Latency Measure");
    const auto* help = static_cast<RecordingTexture*> (m.meter.helpTexture);
    ASSERT_NE (help, nullptr);
    const auto lines = help->Find ("DrawText");
    ASSERT_EQ (lines.size(), 5u);
    // The first help sentence is broken over two rows, so it is joined again with a space.
    EXPECT_EQ (lines[0]->text + " " + lines[1]->text,
               "Tracking latency depends on the tracking model, guitar pickups, strings, picking style, INPUT GAIN "
               "and GATE, etc!");
    EXPECT_EQ (lines[4]->text, "MIDI latency should be measured from where the slope begins");
    double below = 0.0;
    for (const auto* line : lines)
    {
        const double top = line->numbers[3], height = line->numbers[5];
        EXPECT_GE (top, below - 1e-6) << line->text;
        // Carries the bottom of this row to the next check, so rows that overlap or are out of
        // order fail.
        below = top + height;
    }
    EXPECT_LE (below, 1.0 + 1e-6);

    FakeRenderLoop loop;
    const Sprite panel { 0.0f, 0.0f, 400.0f, 100.0f };
    m.meter.Render (panel, MouseState {}, loop);
    const Sprite* band = nullptr;
    const Sprite* plot = nullptr;
    for (const auto& sprite : loop.layers[0])
    {
        // Keeps the last sprite drawn with each texture.
        band = sprite.texture == m.meter.helpTexture ? &sprite : band;
        plot = sprite.texture == m.meter.plotTexture ? &sprite : plot;
    }
    ASSERT_NE (band, nullptr);
    ASSERT_NE (plot, nullptr);
    EXPECT_GE (band->y, 0.45f * defaultPanelHeaderHeight * panel.h - 0.01f);
    EXPECT_GE (plot->y, band->y + band->h);
}

// The face plots the shown pressure in the chain's colour and the input power in white over it, each the 128 shown
// blocks across the plot, and leaves the colour as it found it.
TEST (LatencyMeasureModule, DrawsThePressureAndPowerCurves)
{
    Meter m;
    auto frame = std::make_unique<SkelmorFrame>();
    for (int i = 0; i < 60; ++i)
        m.Block (frame.get());
    frame->voices[0] = TestVoice (1, 60, 60.0f, 150.0f, 1);
    frame->count = 1;
    // 40 blocks stay short of the 79 that would freeze the view, so the note and the power both
    // start at index 128 - 40 = 88.
    for (int i = 0; i < 40; ++i)
        m.Block (frame.get(), 0.2f);

    FakeRenderLoop loop;
    constexpr uint32_t chainColour = 0xff40a0e0;
    loop.currentColour = chainColour;
    const Sprite panel { 0.0f, 0.0f, 400.0f, 100.0f };
    m.meter.Render (panel, MouseState {}, loop);
    EXPECT_EQ (loop.currentColour, chainColour);

    struct Curve
    {
        const float* values;
        int32_t count;
        uint32_t colour;
    };
    std::vector<Curve> curves;
    for (const auto& sprite : loop.layers[0])
        if (sprite.kind == static_cast<uint8_t> (SpriteKind::Plot))
        {
            Curve curve { nullptr, 0, sprite.colour };
            // A plot sprite carries a pointer to its values in the bytes from x on and their count
            // in w. Copying the bytes avoids reading float fields as another type.
            std::memcpy (&curve.values, &sprite.x, sizeof (curve.values));
            std::memcpy (&curve.count, &sprite.w, sizeof (curve.count));
            curves.push_back (curve);
        }
    ASSERT_EQ (curves.size(), 2u);
    EXPECT_EQ (curves[0].colour, chainColour);
    EXPECT_EQ (curves[1].colour, 0xffffffffu);
    for (int32_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ (curves[(size_t) c].count, history);
        for (int32_t i = 0; i < history; ++i)
            ASSERT_EQ (curves[(size_t) c].values[i], m.meter.GetDisplayValue (c * history + i)) << c << " " << i;
    }
    // Both curves rise in the shown window: a note and audio after the silence.
    EXPECT_GT (Rise (m.meter, 0, 0.1f), 0);
    // An index of 0 would mean the curve was high from the left edge, and -1 that it never rose.
    EXPECT_GT (Rise (m.meter, 1, 0.1f), 0);
}
