// The pedal and gesture modules with their faces drawn on one thread while blocks run on another, as the render
// thread and the audio thread meet in the rack.
#include "modules/notes/ChordShifterModule.h"
#include "modules/notes/HalvekWhammyModule.h"
#include "modules/notes/VibratoModule.h"
#include "modules/notes/XYPadModule.h"

#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/views/KeyState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
    // Reports the separated guitar so that the chord shifter really moves notes in the audio loop
    // and does not just pass them on.
    class SeparatedGuitarAPI : public CabledModuleAPI
    {
    public:
        explicit SeparatedGuitarAPI (int host) : CabledModuleAPI (host) {}
        int32_t GetInstrument() override { return ChordShifterModule::separatedGuitar; }
    };
}

TEST (PedalModulesThreads, FacesDrawnWhileBlocksRun)
{
    // Each module has its own API and host number, so the check on padApi at the end sees the
    // pad's writes alone.
    SeparatedGuitarAPI shifterApi (6), whammyApi (7), vibratoApi (8), padApi (9);
    ChordShifterProcessor shifter (shifterApi, 6, LoadData {});
    HalvekWhammyProcessor whammy (whammyApi, 7, LoadData {});
    VibratoProcessor vibrato (vibratoApi, 8, LoadData {});
    XYPadProcessor pad (padApi, 9);
    ModuleHostProcessor* chain[] = { &shifter, &whammy, &vibrato, &pad };
    for (auto* processor : chain)
        processor->PrepareModule (44100, 128);

    // Declared before the thread that captures it by reference, and it must outlive the join.
    std::atomic<bool> running { true };
    std::thread audio ([&] {
        std::vector<NoteRow> rows;
        // Five notes of eight blocks; after block 39 the script wraps and note 1 starts again.
        for (int32_t b = 0; b < 40; ++b)
            rows.push_back ({ b, b / 8 + 1, b % 8 + 1, b % 6, 50 + b % 7, 50.0f + (float) (b % 7), 40.0f, 80.0f });
        AudioBlock block (AudioBlock::eightChannels, 128);
        block.EightChannelPlane()->count = 128;
        bool extra = false;
        for (int32_t b = 0; running.load(); b = (b + 1) % 40)
        {
            SkelmorFrame input = ScriptedFrame (rows, b);
            SkelmorFrame* frame = &input;
            for (auto* processor : chain)
                frame = processor->ProcessBlock (block, processor->ProcessNotes (frame), &extra);
            // Clears the finished request, so that each block begins without one.
            block.EightChannelPlane()->pending = false;
        }
    });

    FakeRenderLoop loop;
    const KeyState keys;
    // Only the pad's panel lies under the pointer, so no knob is turned while the audio thread reads it.
    const Sprite padPanel = Rect (0.0f, 0.0f, 300.0f, 400.0f);
    const Sprite elsewhere = Rect (1000.0f, 0.0f, 300.0f, 400.0f);
    for (int frame = 0; frame < 400; ++frame)
    {
        ++loop.frame;
        // Strokes last 20 frames: a press, 18 drags reaching 8 * 18 = 144 pixels, then a release.
        MouseState mouse = frame % 20 == 0 ? Gesture::Press (60, 100) : Gesture::Drag (60, 100, 8 * (frame % 20), 5);
        if (frame % 20 == 19)
            mouse = MouseState {};
        for (auto* processor : chain)
            processor->Draw (processor == &pad ? padPanel : elsewhere, elsewhere, mouse, keys, loop);
        // Changes the range on this thread while the audio thread bends notes with it. Frame 5
        // sets FROM to -5 and TO to 7.
        whammy.GetWhammy().fromSelector.DoAction (frame % 13);
        whammy.GetWhammy().toSelector.DoAction (12 - frame % 13);
        for (auto& layer : loop.layers)
            layer.clear();
    }
    // Must come before the join, or the audio loop would never end.
    running.store (false);
    audio.join();
    EXPECT_EQ (padApi.own[0].kind, ModulationSource::TrailX);
}
