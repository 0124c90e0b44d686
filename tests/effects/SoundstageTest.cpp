// The Soundstage preview: the first source's drawn path, its animation, and audio and notes passing untouched.
#include "modules/effects/soundstage/SoundstageModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SlotInfo.h"
#include "shell/engine/SkelmorEngine.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{
    constexpr int host = 6;

    class StageAPI : public FaceModuleAPI
    {
    public:
        StageAPI() : FaceModuleAPI (host)
        {
            slots[0].hostId.store (1);
            slots[host].hostId.store (host);
        }
        // An unknown slot gets a default entry instead of null, and map nodes stay in place, so
        // pointers handed out earlier stay valid when slots are added.
        SlotInfo* GetSlotInfo (int slot) override { return &slots[slot]; }
        std::map<int, SlotInfo> slots;
    };

    // The panel is 400 by 300: the stage spans x 20..380, y 99..261; pad 1's marker starts around (0.3, 0.5).
    struct StageRig
    {
        // The body runs once the members below exist, so the address of loop is good; DrawHeader
        // comes before the first Render.
        StageRig() { Module().renderLoop = &loop; Module().DrawHeader ({}); }
        Soundstage::SoundstageModule& Module() { return processor.GetSoundstage(); }
        // Renders one frame per mouse state, in order. Layers and parameter areas are emptied
        // before each Render, so after the call the loop holds the last frame's sprites alone.
        void Play (const std::vector<MouseState>& frames)
        {
            for (const auto& mouse : frames)
            {
                for (auto& layer : loop.layers)
                    layer.clear();
                loop.parameterAreas.clear();
                Module().Render (Rect (0.0f, 0.0f, 400.0f, 300.0f), mouse, loop);
            }
        }
        // The declaration order counts: processor is constructed from api and engine, so both must
        // stand before it.
        StageAPI api;
        SkelmorEngine engine;
        SoundstageProcessor processor { api, engine, host };
        FakeRenderLoop loop;
    };

    // Pad 1's marker centre on screen: (0.3, 0.5) of the stage.
    constexpr int markerX = 20 + (int) (0.3 * 360.0), markerY = 99 + (int) (0.5 * 162.0);
}

TEST (Soundstage, ADrawnPathBecomesTwoPathFollowingSourcesAndAShortOneLeavesConstants)
{
    StageRig rig;
    auto& stage = rig.Module();
    EXPECT_TRUE (stage.Pad (0).count == 1);

    // A press and release without movement: one point, the sources stay plain constants.
    rig.Play ({ Gesture::Press (markerX, markerY), MouseState {} });
    EXPECT_EQ (stage.StageSource (0).kind, ModulationSource::Scalar);
    EXPECT_EQ (stage.StageSource (1).kind, ModulationSource::Scalar);
    EXPECT_EQ (stage.SelectedPad(), -1);

    // A drawn path of five points from the marker rightwards and upwards.
    std::vector<MouseState> frames { Gesture::Press (markerX, markerY) };
    // Offsets run from the press point (128, 180): the fourth drag ends at (272, 116), still on
    // the stage. The press and four drags make the five points.
    for (int i = 1; i <= 4; ++i)
        frames.push_back (Gesture::Drag (markerX, markerY, 36 * i, -16 * i));
    rig.Play (frames);
    EXPECT_EQ (stage.SelectedPad(), 0);
    EXPECT_TRUE (stage.Pad (0).active);
    EXPECT_EQ (stage.Pad (0).count, 5);
    rig.Play ({ MouseState {} });
    EXPECT_FALSE (stage.Pad (0).active);
    const auto& x = stage.StageSource (0);
    const auto& y = stage.StageSource (1);
    ASSERT_EQ (x.kind, ModulationSource::TrailX);
    ASSERT_EQ (y.kind, ModulationSource::TrailY);
    for (int32_t age = 0; age < 5; ++age)
    {
        SkelmorFrame::Voice voice;
        voice.age = age;
        // Start values outside 0..1, so an output left unwritten fails the comparison.
        float vx = -1.0f, vy = -1.0f;
        ASSERT_TRUE (EvaluateModulationSourceForNote (&x, &voice, &vx, 1, 0, 48000.0f, 0.0f));
        ASSERT_TRUE (EvaluateModulationSourceForNote (&y, &voice, &vy, 1, 0, 48000.0f, 0.0f));
        // The voice's age picks the point: age 0 gives (128 - 20) / 360 = 0.3 and age 4 gives 252
        // / 360 = 0.7.
        EXPECT_NEAR (vx, (markerX + 36.0f * (float) age - 20.0f) / 360.0f, 1e-5f) << age;
        // Screen y grows downwards and the source's value upwards, hence 1 minus: age 0 gives 1 -
        // 81 / 162 = 0.5, age 4 gives 1 - 17 / 162, about 0.895.
        EXPECT_NEAR (vy, 1.0f - (markerY - 16.0f * (float) age - 99.0f) / 162.0f, 1e-5f) << age;
    }
}

TEST (Soundstage, MarkersPlayTheirPathForwardAndBackEvery2nMinus1Blocks)
{
    // Two turns of a four-point path: the far end shows for two blocks and the start for one, so a
    // turn is 2 * 4 - 1 = 7 blocks.
    const std::vector<int32_t> expected { 0, 1, 2, 3, 3, 2, 1, 0, 1, 2, 3, 3, 2, 1 };
    for (int32_t t = 0; t < (int32_t) expected.size(); ++t)
        EXPECT_EQ (Soundstage::SoundstageModule::MarkerIndex (4, t), expected[(size_t) t]) << t;
    for (int32_t t = 0; t < 10; ++t)
        EXPECT_EQ (Soundstage::SoundstageModule::MarkerIndex (1, t), 0);
    EXPECT_EQ (Soundstage::SoundstageModule::MarkerIndex (0, 3), -1);

    // The drawn marker of a four-point path moves with the engine's block counter and comes back after 7 blocks.
    StageRig rig;
    rig.Play ({ Gesture::Press (markerX, markerY), Gesture::Drag (markerX, markerY, 30, 0),
                Gesture::Drag (markerX, markerY, 60, 0), Gesture::Drag (markerX, markerY, 90, 0), MouseState {} });
    ASSERT_EQ (rig.Module().Pad (0).count, 4);
    // Draws one frame at the given block count and returns the x of the first sprite in layer 0
    // with pad 1's texture, or -1 if there is none.
    const auto markerAt = [&rig] (int32_t block)
    {
        rig.engine.timing.blockCounter.store (block);
        rig.Play ({ MouseState {} });
        for (const auto& sprite : rig.loop.layers[0])
            if (sprite.texture == rig.Module().parameterTextures[0])
                return sprite.x;
        return -1.0f;
    };
    EXPECT_EQ (markerAt (0), markerAt (7));
    EXPECT_EQ (markerAt (2), markerAt (9));
    EXPECT_EQ (markerAt (2), markerAt (5));
    // Blocks 0 and 3 show the first and last points, 90 pixels apart. This also rules out that the
    // equalities above hold just because the lookups returned -1.
    EXPECT_NEAR (markerAt (3) - markerAt (0), 90.0f, 1e-3f);
}

TEST (Soundstage, CaptionAudioAndNotes)
{
    StageRig rig;
    rig.Play ({ MouseState {} });
    bool captioned = false;
    for (const auto& sprite : rig.loop.layers[0])
        captioned = captioned || (sprite.texture != nullptr && sprite.texture->ShowsText ("INCOMPLETE/PREVIEW"));
    EXPECT_TRUE (captioned);

    AudioBlock block (AudioBlock::stereo, 128);
    auto* stereo = block.GetStereo();
    // A ramp differs at each sample, so a gain or a shift would show; the check below repeats the
    // same float expression and can compare exactly.
    for (int k = 0; k < 128; ++k)
        stereo->left[k] = stereo->right[k] = 0.01f * (float) k;
    SkelmorFrame frame;
    frame.count = 1;
    frame.voices[0].key = 52;
    EXPECT_EQ (rig.Module().Process (&block, &frame, nullptr), &frame);
    EXPECT_EQ (block.layout, AudioBlock::stereo);
    EXPECT_EQ (frame.count, 1);
    EXPECT_EQ (frame.voices[0].key, 52);
    for (int k = 0; k < 128; ++k)
        ASSERT_EQ (block.GetStereo()->left[k], 0.01f * (float) k);
}
