// The XY pad: the mouse on a drawing pad, the gesture becoming per-note trail sources, and the module that passes
// the note frame while offering X and Y to cabled knobs.
#include "modules/effects/xypad/XYPadState.h"
#include "modules/notes/XYPadModule.h"

#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace
{
    constexpr int padHost = 6;

    // One value of a source for a note of the age, if it gives one.
    std::optional<float> NoteValue (const ModulationSource& source, int32_t age, int32_t count = 1)
    {
        SkelmorFrame::Voice voice;
        voice.age = age;
        float values[4] {};
        if (! EvaluateModulationSourceForNote (&source, &voice, values, count, 0, 44100.0f, 0.0f))
            return std::nullopt;
        return values[0];
    }

    // A plain constant source holding the value, as a knob stores it.
    bool IsPlainConstant (const ModulationSource& source, float value)
    {
        ModulationSource expected;
        StoreModulationValue (expected, value);
        const auto near = [] (float a, float b) { return std::abs (a - b) < 1e-5f; };
        return source.kind == ModulationSource::Scalar && near (source.value, expected.value)
               && source.x1 == expected.x1 && source.floor == expected.floor && source.x2 == expected.x2
               && near (source.ceil, expected.ceil) && source.x3 == expected.x3 && source.curve == expected.curve;
    }

    // The pad of the module drawn in a 300 by 400 sprite: the square (15, 40, 270, 270).
    constexpr float padLeft = 15.0f, padTop = 40.0f, padSize = 270.0f;

    // A press at (x, y) inside the pad, then a drag frame for each offset, then the release.
    std::vector<MouseState> DrawnGesture (int x, int y, const std::vector<std::pair<int, int>>& offsets)
    {
        std::vector<MouseState> frames { Gesture::Press (x, y) };
        for (const auto& [dx, dy] : offsets)
            frames.push_back (Gesture::Drag (x, y, dx, dy));
        frames.push_back (MouseState {});
        return frames;
    }

    struct PadRig
    {
        PadRig()
        {
            processor.PrepareModule (44100, 128);
        }
        void Play (const std::vector<MouseState>& frames)
        {
            for (const auto& mouse : frames)
                processor.GetPad().Render (Rect (0.0f, 0.0f, 300.0f, 400.0f), mouse, loop);
        }
        CabledModuleAPI api { padHost };
        XYPadProcessor processor { api, padHost };
        FakeRenderLoop loop;
    };
}

TEST (XYPadMouse, TheTrailKeepsTheNewest256PointsClampedToThePad)
{
    XYPadState pad;
    ModulationSource x, y;
    const Sprite area = Rect (0.0f, 0.0f, 300.0f, 100.0f);
    HandleXYPadMouse (pad, area, Gesture::Press (0, 50), x, y);
    for (int frame = 1; frame < 300; ++frame)
        HandleXYPadMouse (pad, area, Gesture::Drag (0, 50, frame, 0), x, y);
    EXPECT_TRUE (pad.active);
    ASSERT_EQ (pad.count, 256);
    EXPECT_FLOAT_EQ (pad.trail[0], 44.0f / 300.0f);
    EXPECT_FLOAT_EQ (pad.trail[2 * 255], 299.0f / 300.0f);
    EXPECT_FLOAT_EQ (pad.trail[1], 0.5f);

    // Beyond the pad the trail and the sources hold the edge, the pad's own position does not.
    HandleXYPadMouse (pad, area, Gesture::Drag (0, 50, 450, -100), x, y);
    EXPECT_FLOAT_EQ (pad.trail[2 * 255], 1.0f);
    EXPECT_FLOAT_EQ (pad.trail[2 * 255 + 1], 1.0f);
    EXPECT_FLOAT_EQ (pad.x, 1.5f);
    EXPECT_FLOAT_EQ (pad.y, 1.5f);
    EXPECT_TRUE (IsPlainConstant (x, 1.0f));
    EXPECT_TRUE (IsPlainConstant (y, 1.0f));

    // A press outside leaves the trail and the sources alone and ends the recording.
    ModulationSource kept;
    kept.kind = ModulationSource::Sine;
    ModulationSource otherKept = kept;
    HandleXYPadMouse (pad, area, Gesture::Drag (10, 150, 0, -100), kept, otherKept);
    EXPECT_FALSE (pad.active);
    EXPECT_EQ (pad.count, 256);
    EXPECT_EQ (kept.kind, ModulationSource::Sine);
    EXPECT_EQ (otherKept.kind, ModulationSource::Sine);
}

TEST (XYPad, ADrawnGestureIsReplayedByEveryNoteFromItsStart)
{
    PadRig rig;
    std::vector<std::pair<int, int>> offsets;
    // Nine drag frames after the press: ten points from the left edge rightwards, the last ones beyond the pad.
    for (int i = 1; i <= 9; ++i)
        offsets.push_back ({ (int) (i * padSize / 6.0f), -i * 10 });
    const int pressY = (int) (padTop + padSize - 1.0f);
    const auto frames = DrawnGesture ((int) padLeft, pressY, offsets);
    std::vector<float> xs;
    for (size_t f = 0; f + 1 < frames.size(); ++f)
    {
        rig.Play ({ frames[f] });
        EXPECT_EQ (rig.api.own[0].kind, ModulationSource::Scalar);
        xs.push_back (rig.api.own[0].value);
    }
    EXPECT_FLOAT_EQ (xs.front(), 0.0f);
    EXPECT_TRUE (std::is_sorted (xs.begin(), xs.end()));
    EXPECT_FLOAT_EQ (xs.back(), 1.0f);
    EXPECT_FLOAT_EQ (xs[7], 1.0f);

    rig.Play ({ frames.back() });
    const ModulationSource& x = rig.api.own[0];
    const ModulationSource& y = rig.api.own[1];
    ASSERT_EQ (x.kind, ModulationSource::TrailX);
    ASSERT_EQ (y.kind, ModulationSource::TrailY);
    ASSERT_EQ (rig.processor.GetPad().Pad().count, 10);
    // Age 23 on ten points reads point 3: the press plus three drag frames.
    EXPECT_FLOAT_EQ (*NoteValue (x, 23), 3.0f / 6.0f);
    EXPECT_NEAR (*NoteValue (y, 23), (1.0f + 30.0f) / padSize, 1e-5f);
    EXPECT_FLOAT_EQ (*NoteValue (x, 1), 1.0f / 6.0f);
    EXPECT_FALSE (NoteValue (x, 23, 2).has_value());
    for (const int32_t p : { 2, 3 })
        EXPECT_TRUE (IsPlainConstant (rig.api.own[(size_t) p], 1.0f)) << p;
    EXPECT_EQ (rig.api.states[0], 5);
    EXPECT_EQ (rig.api.states[1], 5);
}

TEST (XYPad, ShortGesturesLeaveConstantsAndAPublishedTrailIsNeverRewritten)
{
    PadRig rig;
    rig.Play (DrawnGesture (100, 100, { { 50, 0 }, { 100, 0 } }));
    const ModulationSource published = rig.api.own[0];
    ASSERT_EQ (published.kind, ModulationSource::TrailX);
    const float second = *NoteValue (published, 1);

    // A press and a release between two frames records nothing and keeps the sources.
    MouseState click = Gesture::Press (100, 100);
    click.buttonDown = 0;
    click.clicked = 1;
    rig.Play ({ click, MouseState {} });
    EXPECT_EQ (rig.api.own[0].kind, ModulationSource::TrailX);

    // A gesture of one point leaves X and Y as constants there, and a source taken from the earlier gesture still
    // reads that gesture while the new one is recorded.
    const auto single = DrawnGesture (150, 200, {});
    rig.Play ({ single[0] });
    EXPECT_FLOAT_EQ (*NoteValue (published, 1), second);
    rig.Play ({ single[1] });
    EXPECT_TRUE (IsPlainConstant (rig.api.own[0], (150.0f - padLeft) / padSize));
    EXPECT_TRUE (IsPlainConstant (rig.api.own[1], 1.0f - (200.0f - padTop) / padSize));
    EXPECT_FLOAT_EQ (*NoteValue (published, 1), second);
}

TEST (XYPad, TheNoteFramePassesUnchanged)
{
    PadRig rig;
    const NoteRow rows[] = { { 0, 1, 3, 0, 40, 40.2f, 20.0f, 50.0f }, { 0, 2, 1, 3, 55, 55.0f, 90.0f, 70.0f } };
    SkelmorFrame input = ScriptedFrame (rows, 0);
    const SkelmorFrame copy = input;
    EXPECT_EQ (rig.processor.ProcessNotes (&input), &input);
    EXPECT_EQ (NoteIds (input), NoteIds (copy));
    for (int32_t v = 0; v < 2; ++v)
    {
        EXPECT_EQ (input.voices[v].key, copy.voices[v].key);
        EXPECT_EQ (input.voices[v].NewestPitch(), copy.voices[v].NewestPitch());
        EXPECT_EQ (input.voices[v].age, copy.voices[v].age);
    }
}
