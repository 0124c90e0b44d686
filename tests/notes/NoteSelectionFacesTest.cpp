// The faces of Auto Bassist, the Scale Filter and Legato drawn by the sprite renderer: their reels and switch light
// up while their stage works.
#include "modules/notes/BassFilterModule.h"
#include "modules/notes/LegatoModule.h"
#include "modules/notes/ScaleFilterModule.h"

#include "state/LoadData.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"

#include <gtest/gtest.h>

namespace
{
    constexpr int host = 6;

    // Runs the blocks of the script through the processor's note step.
    void Play (ModuleHostProcessor& processor, std::span<const NoteRow> rows, int32_t blocks)
    {
        // Blocks run in order from 0, so the processor meets a note at its start before it meets
        // the note's later rows.
        for (int32_t b = 0; b < blocks; ++b)
        {
            SkelmorFrame frame = ScriptedFrame (rows, b);
            // 128 samples at 44.1 kHz last 128 / 44100 s, or about 2.9 ms.
            frame.msPerStep = 2.9f;
            processor.ProcessNotes (&frame);
        }
    }
}

TEST (NoteSelectionFaces, TheScaleReelsLightWhileNotesPass)
{
    FaceModuleAPI api (host);
    ScaleFilterProcessor processor (api, host, LoadData {});
    auto& filter = processor.GetFilter();
    // 150 by 400: the root reel y 88..128, the mode reel y 132..172.
    FaceSnapshot face (processor, 150, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("scale-filter-face").existsAsFile());
    const Sprite rootReel { 7.5f, 88.0f, 135.0f, 40.0f };
    MouseState away;
    away.x = 5;
    away.y = 5;
    // The reel covers x 7.5..142.5 and y 88..128, so (5, 5) is outside it and (70, 100) below is
    // inside.
    EXPECT_EQ (filter.rootSelector.HitTest (rootReel, away), 0.0f);
    MouseState over = away;
    over.x = 70;
    over.y = 100;
    EXPECT_EQ (filter.rootSelector.HitTest (rootReel, over), 1.0f);
    // Key 64 lies four semitones above the default root 0 and belongs to the default major scale,
    // so the filter passes it.
    const NoteRow rows[] = { { 0, 1, 1, 0, 64, 64.0f, 40.0f, 80.0f } };
    Play (processor, rows, 1);
    EXPECT_EQ (filter.rootSelector.HitTest (rootReel, away), 1.0f);
    // The pointer is still outside the rectangle, so the 1 comes from the passing note and not
    // from hovering.
    EXPECT_EQ (filter.keySelector.HitTest (rootReel, away), 1.0f);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("scale-filter-face-passing").existsAsFile());
}

TEST (NoteSelectionFaces, LegatoReelsLightWhileTheirStageWorks)
{
    FaceModuleAPI api (host);
    LegatoProcessor processor (api, host, LoadData {});
    // Legato starts switched off and would hand the notes through without stealing.
    api.SetParameterValue (host, LegatoModule::enableParameter, 1.0f);
    // 150 by 400: the stealing reel y 88..132, the extension reel y 176..220.
    FaceSnapshot face (processor, 150, 400);
    ASSERT_TRUE (face.Play ({}));
    const juce::Image idle = face.Shot ("legato-face");
    // Note 2 steals note 1 in block 1.
    const NoteRow rows[] = { { 0, 1, 1, 0, 40, 40.0f, 30.0f, 80.0f }, { 1, 1, 2, 0, 40, 40.0f, 30.0f, 80.0f },
                             { 1, 2, 1, 1, 43, 43.0f, 50.0f, 80.0f } };
    Play (processor, rows, 2);
    ASSERT_TRUE (face.Play ({}));
    const juce::Image stealing = face.Shot ("legato-face-stealing");
    ASSERT_TRUE (idle.isValid() && stealing.isValid());
    // The compared area, y 92..128, stays 4 pixels inside the stealing reel, so changes at its
    // border do not count.
    EXPECT_GT (FaceSnapshot::ChangedPixels (idle, stealing, 10, 92, 130, 36), 50);
    // Note 1 still has a row in block 1: it was stolen, not ended, so there is nothing to extend
    // and the second reel must look exactly as before.
    EXPECT_EQ (FaceSnapshot::ChangedPixels (idle, stealing, 10, 180, 130, 36), 0);
}

TEST (NoteSelectionFaces, TheBassistSwitchLightsWhileANoteIsKept)
{
    FaceModuleAPI api (host);
    BassFilterProcessor processor (api, host, LoadData {});
    // 150 by 400: the switch fills y 282..398.
    FaceSnapshot face (processor, 150, 400);
    ASSERT_TRUE (face.Play ({}));
    const juce::Image idle = face.Shot ("auto-bassist-face");
    // Key 40 is below the default split of 57, so the bassist keeps it.
    const NoteRow rows[] = { { 0, 1, 1, 0, 40, 40.0f, 30.0f, 80.0f } };
    Play (processor, rows, 1);
    ASSERT_TRUE (face.Play ({}));
    const juce::Image kept = face.Shot ("auto-bassist-face-kept");
    ASSERT_TRUE (idle.isValid() && kept.isValid());
    EXPECT_GT (FaceSnapshot::ChangedPixels (idle, kept, 0, 284, 150, 112), 50);
}
