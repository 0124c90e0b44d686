// The faces move the expressor's program and read the harmonics' lead voice while the audio thread plays notes.
#include "modules/effects/halvek/HalvekExpressorModule.h"
#include "modules/effects/halvek/HalvekHarmonicsModule.h"

#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/views/KeyState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

TEST (HalvekExpressorThreads, TheFacesEditAndReadWhileNotesPlay)
{
    constexpr int host = 5;
    CabledModuleAPI expressorApi (host), harmonicsApi (host);
    HalvekExpressorProcessor expressor (expressorApi, host, LoadData {});
    HalvekHarmonicsProcessor harmonics (harmonicsApi, host, LoadData {});
    // Both modules are prepared before the audio thread starts, so that thread finds them ready to
    // play.
    expressor.PrepareModule (48000, 128);
    harmonics.PrepareModule (48000, 128);

    std::atomic<bool> done { false };
    // The audio thread only sets this flag, and the result is checked after the join.
    std::atomic<bool> finite { true };
    // The lambda holds references to the locals of the test, so the thread has to be joined before
    // they go.
    std::thread audio ([&] {
        AudioBlock block (AudioBlock::mono, 128);
        bool extra = false;
        for (int32_t b = 0; ! done.load(); ++b)
        {
            auto* mono = block.GetMono();
            for (int32_t i = 0; i < 128; ++i)
                mono->samples[i] = 0.3f * (float) std::sin (0.02 * (128 * b + i));
            // A new note every 20 blocks, aged 1 to 20, with a pressure from 2 to 6, which is
            // enough to make it the lead.
            SkelmorFrame frame = ScriptedFrame (std::vector<NoteRow> { { 0, 1 + b / 20, 1 + b % 20, 0, 45 + b % 3, 45.0f, 2.0f + (float) (b % 5), 0.5f } }, 0);
            // The harmonics run first because they leave the block mono. The expressor then turns
            // it stereo, which is the plane read below.
            harmonics.ProcessBlock (block, harmonics.ProcessNotes (&frame), &extra);
            expressor.ProcessBlock (block, &frame, &extra);
            if (! std::isfinite (block.stereoPlane->left[127]))
                finite.store (false);
        }
    });
    const Sprite panel = Rect (0.0f, 0.0f, 400.0f, 400.0f);
    for (int i = 0; i < 300; ++i)
    {
        FakeRenderLoop loop;
        loop.frame = 1;
        // Goes through all fifteen parameters with values from 0 to 1, while the moving click
        // below edits the same program through the face.
        expressor.GetExpressor().Program().SetParameter (i % 15, (i % 11) / 10.0);
        expressor.Draw (panel, Sprite {}, Gesture::Click (150, 150 + i % 100), KeyState {}, loop);
        harmonics.Draw (panel, Sprite {}, MouseState {}, KeyState {}, loop);
    }
    // Has to come before the join, as the audio loop runs until it sees the flag.
    done.store (true);
    audio.join();
    EXPECT_TRUE (finite.load());
}
