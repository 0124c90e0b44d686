/*
 * Feeds frames to the tuner module and checks the notes it keeps, their mean pitches and levels,
 * and the lines it draws. The first test takes its frames from a polyphonic tracker running on
 * generated audio; the averaging and drawing tests fill a frame by hand and pass no audio block.
 * DrawOverlay gets no frame of its own, so Process has to run before it. The drawn lines are then
 * read back from the render loop's first layer.
 */
#include "trackers/modules/PolyTunerModule.h"

#include "modules/framework/PanelWidgets.h"
#include "tests/tracker_tools/ToolTestSupport.h"
#include "tools/track_offline/TrackerRun.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
    struct DrawnLine
    {
        float x0, y0, x1, y1;
        float width;
        uint32_t colour;
    };

    // The polyline records of the layer, each drawn after its area record.
    std::vector<DrawnLine> Lines (const RenderLoop& loop)
    {
        std::vector<DrawnLine> lines;
        for (const auto& sprite : loop.layers[0])
            if (sprite.kind == (uint8_t) SpriteKind::Polyline)
            {
                // For a polyline the bytes starting at sprite.x hold a pointer to the points, not
                // a coordinate, so they are copied out with memcpy instead of being read as a
                // float. The points must still be alive when this runs. The line width travels in
                // sprite.h.
                const float* points = nullptr;
                std::memcpy (&points, &sprite.x, sizeof (points));
                lines.push_back ({ points[0], points[1], points[2], points[3], sprite.h, sprite.colour });
            }
        return lines;
    }
}

TEST (PolyTunerModule, ReadsAGenerated440HzToneAsA4WithinOneCent)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        auto tracker = CreateTracker (TrackerKind::Polyphonic, rate);
        ASSERT_NE (tracker, nullptr);
        ToolTestAPI api;
        PolyTunerModule tuner (api);

        const auto tone = HarmonicTone (rate, 69.0, 1.5, 0.2);
        auto frame = std::make_unique<SkelmorFrame>();
        float hop[256];
        // Only whole hops are fed. At 44100 Hz the tone has 66150 samples, which gives 258 hops
        // and leaves the last 102 samples unused.
        for (size_t first = 0; first + 256 <= tone.size(); first += 256)
        {
            // The tracker module's input scaling at 0 dB gain.
            for (size_t i = 0; i < 256; ++i)
                hop[i] = 0.1f * tone[first + i];
            RecognitionReport report;
            tracker->Process (hop, 256, *frame, report);
            // The tracker takes 256 samples at a time but the tuner gets blocks of 128, so each
            // frame is handed over twice, with the matching half of the audio. The tuner must pass
            // the same frame pointer on.
            for (size_t half = 0; half < 2; ++half)
            {
                auto block = MonoBlock (tone, first + 128 * half, 128);
                ASSERT_EQ (tuner.Process (&block, frame.get(), nullptr), frame.get());
            }
        }

        ASSERT_EQ (tuner.GetNoteCount(), 1);
        // Pitches are in semitones, so a tolerance of 0.01 is one cent.
        EXPECT_NEAR (tuner.GetMeanPitch (0), 69.0f, 0.01f);
    }
}

TEST (PolyTunerModule, AveragesTheNewestPitchesOfAtMostSixNotes)
{
    ToolTestAPI api;
    PolyTunerModule tuner (api);
    auto frame = std::make_unique<SkelmorFrame>();

    // Voice 0 is new: only its newest entry counts. Voice 1 is 30 blocks old with 30 pitches 40, 41, ..., 69: the
    // newest 18 are 52..69, mean 60.5. Voice 2 is quiet: its level is raised to 1.
    frame->voices[0] = TestVoice (1, 50, 50.25f, 30.0f, 1);
    // A stray value outside the newest entry: if the mean took in more than one entry for this
    // voice of age 1, 99 would pull it away from 50.25.
    frame->voices[0].pitch[5] = 99.0f;
    auto& held = frame->voices[1];
    held = TestVoice (2, 60, 40.0f, 20.0f, 30);
    // TestVoice has already pushed 40, so counting from 1 completes the 30 pitches.
    for (int n = 1; n < 30; ++n)
        PushHistory (held.pitch, held.pitchHead, 40.0f + (float) n);
    frame->voices[2] = TestVoice (3, 64, 64.0f, 0.2f, 5);
    // These five bring the frame to eight voices, two more than the tuner keeps. The last one kept
    // is voice 5 with pitch 75; 76 and 77 are left out.
    for (int i = 3; i < 8; ++i)
        frame->voices[i] = TestVoice (10 + i, 70 + i, 70.0f + (float) i, 10.0f, 1);
    frame->count = 8;

    tuner.Process (nullptr, frame.get(), nullptr);

    ASSERT_EQ (tuner.GetNoteCount(), 6);
    EXPECT_FLOAT_EQ (tuner.GetMeanPitch (0), 50.25f);
    EXPECT_FLOAT_EQ (tuner.GetMeanPitch (1), 60.5f);
    EXPECT_FLOAT_EQ (tuner.GetLevel (2), 1.0f);
    EXPECT_FLOAT_EQ (tuner.GetLevelSum(), 30.0f + 20.0f + 1.0f + 3 * 10.0f);
    EXPECT_FLOAT_EQ (tuner.GetMeanPitch (5), 75.0f);

    // An empty frame must clear the six notes kept from the call before.
    frame->count = 0;
    tuner.Process (nullptr, frame.get(), nullptr);
    EXPECT_EQ (tuner.GetNoteCount(), 0);
}

TEST (PolyTunerModule, DrawsOneLinePerNoteInRangePlacedByPitchAndWidenedByDetuning)
{
    ToolTestAPI api;
    PolyTunerModule tuner (api);
    auto frame = std::make_unique<SkelmorFrame>();
    // With string 0 at 40: 60.3 lies at 0.506 with width 1.55; 35 (5 below) and 85 (45 above) are not drawn; 35.1
    // and 84.9 are.
    const float pitches[] = { 60.3f, 35.0f, 85.0f, 35.1f, 84.9f };
    // The cast cuts 60.3 down to key 60, while the pitch history keeps the fraction that the
    // drawing depends on.
    for (int i = 0; i < 5; ++i)
        frame->voices[i] = TestVoice (i + 1, (int) pitches[i], pitches[i], 10.0f, 1);
    frame->count = 5;
    tuner.Process (nullptr, frame.get(), nullptr);

    FakeRenderLoop loop;
    const Sprite panel { 0.0f, 0.0f, 100.0f, 400.0f };
    tuner.DrawOverlay (panel, MouseState {}, loop);

    const auto lines = Lines (loop);
    ASSERT_EQ (lines.size(), 3u);
    // The expected places follow (pitch - 35) / 50: 25.3 / 50 is 0.506, and the two notes just
    // inside the range give 0.002 and 0.998. They are fractions of the panel, not pixels, although
    // the panel is 100 wide.
    EXPECT_NEAR (lines[0].x0, 0.506f, 1e-5f);
    EXPECT_EQ (lines[0].x0, lines[0].x1);
    EXPECT_EQ (lines[0].y0, 0.0f);
    EXPECT_EQ (lines[0].y1, 1.0f);
    EXPECT_NEAR (PolyTunerModule::LineWidth (60.3f), 1.55f, 1e-5f);
    EXPECT_EQ (lines[0].colour, PitchClassColour (60.3f, 255));
    EXPECT_NEAR (lines[1].x0, 0.002f, 1e-5f);
    EXPECT_NEAR (lines[2].x0, 0.998f, 1e-5f);
}

TEST (PolyTunerProcessor, IsNamedAndTitledPolyTuner)
{
    ToolTestAPI api;
    PolyTunerProcessor processor (api, 3);
    EXPECT_EQ (processor.GetDisplayName(), "Poly Tuner");
    auto* tuner = dynamic_cast<PolyTunerModule*> (processor.GetModule());
    ASSERT_NE (tuner, nullptr);
    EXPECT_EQ (tuner->GetPanelSize (0, 1).width, 0.0f);
    ASSERT_NE (tuner->titleTexture, nullptr);
    EXPECT_TRUE (tuner->titleTexture->ShowsText ("Poly Tuner"));
}
