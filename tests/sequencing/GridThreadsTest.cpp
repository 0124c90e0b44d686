// The step-grid modules and the keyboard with their faces drawn on one thread while blocks run on another, as the
// render thread and the audio thread meet in the rack: cells, patterns, keys and mouse notes cross between them.
#include "modules/sequencing/KeyboardModule.h"
#include "modules/sequencing/SequencerModule.h"
#include "modules/sequencing/ShredderModule.h"

#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/sequencing/GridTransport.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/views/KeyState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (GridThreads, FacesDrawnWhileBlocksRun)
{
    TransportAPI<CabledModuleAPI> sequencerApi (6), shredderApi (7), keyboardApi (33);
    SequencerProcessor sequencer (sequencerApi, 6, LoadData {});
    ShredderProcessor shredder (shredderApi, 7, LoadData {});
    KeyboardProcessor keyboard (keyboardApi, 33, LoadData {});
    keyboard.GetKeyboard().SetType (KeyboardModule::guitarScales);

    std::atomic<bool> running { true };
    std::thread audio ([&] {
        AudioBlock block (AudioBlock::mono, 128);
        bool extra = false;
        for (int32_t b = 0; running.load(); ++b)
        {
            SkelmorFrame input;
            for (int32_t i = 0; i < 3; ++i)
                input.voices[input.count++] = ScriptedVoice ({ b, 1 + i + 3 * (b / 50), b % 50 == 0 ? 1 : 2, i, 48 + 4 * i,
                                                               48.0f + 4.0f * (float) i, 60.0f, 60.0f });
            sequencerApi.PlayBlock (b);
            shredderApi.PlayBlock (b);
            SkelmorFrame* frame = &input;
            for (ModuleHostProcessor* processor : { (ModuleHostProcessor*) &sequencer, (ModuleHostProcessor*) &shredder,
                                                    (ModuleHostProcessor*) &keyboard })
                frame = processor->ProcessBlock (block, processor->ProcessNotes (frame), &extra);
        }
    });

    FakeRenderLoop loop;
    const KeyState keys;
    const Sprite face = Rect (0.0f, 0.0f, 200.0f, 400.0f);
    const Sprite piano = Rect (0.0f, 0.0f, 900.0f, 160.0f);
    for (int frame = 0; frame < 400; ++frame)
    {
        ++loop.frame;
        // Clicks over the grid, and a press running over the piano keys. The pattern buttons are left alone: in this
        // API one table serves both sides, so a knob turned now would race with the audio thread reading it.
        const MouseState click = Gesture::Click (6 + 12 * (frame % 16), 50 + frame % 250);
        sequencer.Draw (face, Sprite {}, click, keys, loop);
        shredder.Draw (face, Sprite {}, click, keys, loop);
        keyboard.Draw (piano, Sprite {}, frame % 10 == 9 ? MouseState {} : Gesture::Press (5 + frame % 700, 100), keys, loop);
        sequencer.GetSequencer().SetPitch (frame % 12);
        shredder.GetShredder().SetMode (frame % 2);
        keyboard.GetKeyboard().chordNames.SetKey (frame % 12);
        keyboard.GetKeyboard().typeSelector.DoAction (frame % 50 == 49 ? KeyboardModule::keyboard : KeyboardModule::guitarScales);
        for (auto& layer : loop.layers)
            layer.clear();
    }
    running.store (false);
    audio.join();
    EXPECT_GT (sequencer.GetBlockCount(), 0);
}
