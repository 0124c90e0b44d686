/*
 * Drives the instrument's face with scripted mouse gestures and checks the parameter values, drawn
 * text and sprite positions that follow. VeskotronFace adds audio playback to the shared face
 * fixture, so the tape meter can be tested against tape that has really moved. Positions come from
 * fractions of the face size, repeated here as constants that must agree with the drawn layout.
 */
#include "modules/synths/keyboards/VeskotronModule.h"

#include "modules/framework/AudioBlock.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/synths/KeyboardInstrumentFace.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
    constexpr int host = KeyboardInstrumentFace<VeskotronProcessor>::host;
    constexpr float W = KeyboardInstrumentFace<VeskotronProcessor>::size, H = W;

    // The track selector panel, the sweep handle's travel in it, and the tape meter.
    const Sprite panel = Rect (0.06f * W, 0.16f * H, 0.51f * W, 0.47f * H);
    // The handle's centre runs from 15 % to 85 % of the panel's height. Value 1 is at the top and
    // value 0 at the bottom, so dragging upwards, with a negative y, raises the sweep.
    const float travelTop = panel.y + 0.15f * panel.h;
    const float travel = 0.7f * panel.h;
    const Sprite meterBox = Rect (0.1f * W, 0.65f * H, 0.8f * W, 0.065f * H);

    struct VeskotronFace : KeyboardInstrumentFace<VeskotronProcessor>
    {
        // Blocks of one held note, as the rack plays them.
        void Play (int32_t blocks)
        {
            AudioBlock block (AudioBlock::mono, 128);
            block.GetMono();
            bool extra = false;
            for (int32_t b = 0; b < blocks; ++b)
            {
                // Each block is a script of its own with a single row for block 0, and only the
                // age, b + 1, moves on. A second call starts again at age 1.
                const std::vector<NoteRow> rows { { 0, 1001, b + 1, 0, 60, 60.0f, 100.0f, 100.0f } };
                SkelmorFrame frame = ScriptedFrame (rows, 0);
                processor->ProcessBlock (block, &frame, &extra);
            }
        }
    };
}

TEST (VeskotronFace, TheSweepHandleMovesByTheDragFromWhereItWasGrabbed)
{
    VeskotronFace face;
    const auto shown = face.Frame();
    for (const int32_t p : { 0, 1, 2, 3, 4 })
        EXPECT_TRUE (shown.count (p)) << p;
    // At the flute the handle's centre sits at the bottom of the travel.
    const Sprite handle = face.AreaOf (VeskotronModule::track);
    EXPECT_NEAR (handle.y + handle.h / 2.0f, travelTop + travel, 0.5f);

    const int x = (int) (handle.x + handle.w / 2.0f);
    const int y = (int) std::lround (travelTop + travel) + 10; // on the handle, below its centre
    // The press lands 10 pixels below the handle's centre. A sweep that followed the pointer
    // instead of the distance dragged would end lower by 10 / travel after the half-travel drag.
    face.Frame (Gesture::Press (x, y));
    face.Frame (Gesture::Drag (x, y, 0, 0));
    EXPECT_NEAR (face.Value (VeskotronModule::track), 0.0f, 0.01f) << "the handle jumped to the pointer";
    face.Frame (Gesture::Drag (x, y, 0, (int) std::lround (-0.5f * travel)));
    EXPECT_NEAR (face.Value (VeskotronModule::track), 0.5f, 0.01f);
    face.Frame (Released (x, y));
    // Draws once more after the release, so the area read next belongs to the settled value.
    face.Frame();
    const Sprite moved = face.AreaOf (VeskotronModule::track);
    EXPECT_NEAR (moved.y + moved.h / 2.0f, travelTop + 0.5f * travel, 1.5f);
}

TEST (VeskotronFace, AClickOnATrackNameSnapsTheSweepToItUnlessTheSweepIsCabled)
{
    struct Case
    {
        float y;
        float value;
    };
    const int x = (int) (panel.x + 0.7f * panel.w);
    VeskotronFace face;
    // Neighbouring cases expect different values, so a click that did nothing could not pass on
    // the value left by the one before.
    for (const Case c : { Case { 0.09f, 1.0f }, Case { 0.5f, 0.5f }, Case { 0.85f, 0.0f }, Case { 0.6f, 0.5f }, Case { 0.2f, 1.0f } })
    {
        face.Frame (Gesture::Click (x, (int) std::lround (panel.y + c.y * panel.h)));
        EXPECT_FLOAT_EQ (face.Value (VeskotronModule::track), c.value) << c.y;
    }
    face.api.ConnectCable (CabledModuleAPI::driverHost, 0, host, VeskotronModule::track);
    face.Frame (Gesture::Click (x, (int) std::lround (panel.y + 0.85f * panel.h)));
    // The click aims at the flute, yet the source must still be the cable: writing a plain value
    // here would have disconnected it.
    EXPECT_EQ (face.api.own[VeskotronModule::track].kind, ModulationSource::Cable);
}

TEST (VeskotronFace, KnobsShowTapeSpeedAndThePressureRange)
{
    VeskotronFace face;
    SecretTexture probe;
    probe.SetSize (120.0f, 120.0f);
    // The value text shows on the highlighted knob.
    face.Instrument().DrawParameter (VeskotronModule::speed, &probe, true);
    EXPECT_TRUE (probe.ShowsText ("TAPE SPEED"));
    EXPECT_TRUE (probe.ShowsText ("1.00x"));
    face.api.SetParameterValue (host, VeskotronModule::speed, 0.0f);
    // Cleared before each new drawing, otherwise text left from the previous one could satisfy the
    // check.
    probe.Clear();
    face.Instrument().DrawParameter (VeskotronModule::speed, &probe, true);
    // The ends of the knob are not its plain value: 0 shows half speed, and the default of 0.5
    // shows normal speed.
    EXPECT_TRUE (probe.ShowsText ("0.50x"));
    probe.Clear();
    face.Instrument().DrawParameter (VeskotronModule::pressure, &probe, false);
    EXPECT_TRUE (probe.ShowsText ("PRESSURE"));
    probe.Clear();
    face.Instrument().DrawParameter (VeskotronModule::flutter, &probe, false);
    EXPECT_TRUE (probe.ShowsText ("FLUTTER"));
}

TEST (VeskotronFace, TheTapeMeterShowsHowFarTheTapeHasTravelled)
{
    VeskotronFace face;
    // Finds the bar by its position, at the middle of the box and 31 % down, and returns null if
    // none is drawn. The pointer leads into the face's sprite list, so it is fetched anew after
    // each Frame.
    const auto meterBar = [&face]() -> const Sprite* {
        for (const Sprite& sprite : face.sprites)
            if (std::abs (sprite.x - (meterBox.x + 0.5f * meterBox.w)) < 0.01f && std::abs (sprite.y - (meterBox.y + 0.31f * meterBox.h)) < 0.01f)
                return &sprite;
        return nullptr;
    };
    face.Frame();
    EXPECT_EQ (meterBar(), nullptr) << "no bar before any tape moved";
    // 375 blocks of 128 samples are 48000 samples.
    face.Play (375); // one second
    face.Frame();
    const Sprite* bar = meterBar();
    ASSERT_NE (bar, nullptr);
    // One second at normal speed fills an eighth of the meter, so a full meter stands for eight
    // seconds of tape.
    EXPECT_NEAR (face.Instrument().TapeMeter(), 1.0f / 8.0f, 0.01f);
    // A full meter spans half the box, so at 1/8 the bar is a sixteenth of the box wide.
    EXPECT_NEAR (bar->w, face.Instrument().TapeMeter() * 0.5f * meterBox.w, 0.01f);
}

// Writes two pictures for viewing and checks only that they were rendered and saved; their content
// is not compared. The second is taken after two seconds of playing, so the meter has a bar to
// show.
TEST (VeskotronFace, Snapshots)
{
    VeskotronFace face;
    FaceSnapshot snapshot (*face.processor, (int) W, (int) H);
    ASSERT_TRUE (snapshot.Play ({}));
    EXPECT_TRUE (snapshot.Save ("veskotron-face-flute").existsAsFile());
    face.api.SetParameterValue (host, VeskotronModule::track, 0.5f);
    face.Play (750);
    ASSERT_TRUE (snapshot.Play ({ MouseState {} }));
    EXPECT_TRUE (snapshot.Save ("veskotron-face-cello-playing").existsAsFile());
}
