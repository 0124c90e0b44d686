// The faces of the Sequencer, the Arpeggiator and the Shredder drawn by the sprite renderer and worked with scripted
// mouse frames, checked by the grid, pattern and transport state they change or show.
#include "modules/sequencing/ArpeggiatorModule.h"
#include "modules/sequencing/SequencerModule.h"
#include "modules/sequencing/ShredderModule.h"

#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/sequencing/GridTransport.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace
{
    constexpr int host = 6;
    constexpr int width = 200;
    constexpr int height = 400;
    using FaceAPI = TransportAPI<FaceModuleAPI>;

    // Blocks through the processor's note and audio steps at one transport position, until one of them finds the
    // face not drawing, so the module samples the transport and takes the grid.
    template <typename Module>
    void Block (ModuleHostProcessor& processor, Module& module, const FaceAPI& api)
    {
        SkelmorFrame none;
        AudioBlock audio (AudioBlock::mono, 128);
        bool extra = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (std::chrono::steady_clock::now() < end)
        {
            processor.ProcessBlock (audio, processor.ProcessNotes (&none), &extra);
            if (module.BeatPosition() == api.timing.ppq.load())
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        ADD_FAILURE() << "the face never let the module observe its block";
    }

    // A click in the middle of the cell of the face's layout.
    template <typename Module>
    MouseState CellClick (int32_t step, int32_t row)
    {
        const auto cell = Module::Layout (Rect (0.0f, 0.0f, (float) width, (float) height)).Cell (step, row);
        return Gesture::Click ((int) (cell.x + 0.5f * cell.w), (int) (cell.y + 0.5f * cell.h));
    }

    template <typename Module>
    std::vector<int> CycleCell (FaceSnapshot& face, Module& module, int32_t step, int32_t row, int clicks)
    {
        std::vector<int> values;
        for (int c = 0; c < clicks; ++c)
        {
            EXPECT_TRUE (face.Play ({ CellClick<Module> (step, row), MouseState {} }));
            values.push_back (module.EditCell (0, row, step));
        }
        return values;
    }
}

TEST (GridModuleFaces, SequencerCellsCycleThroughTwoLoudnesses)
{
    FaceAPI api (host);
    SequencerProcessor processor (api, host, LoadData {});
    auto& sequencer = processor.GetSequencer();
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (CycleCell (face, sequencer, 3, 5, 3), (std::vector<int> { 1, 2, 0 }));
    // The top row of the face is row 14.
    EXPECT_EQ (CycleCell (face, sequencer, 0, 14, 1), (std::vector<int> { 1 }));
    for (int32_t r : { 7, 9, 11 })
        sequencer.SetEditCell (0, r, 10, r == 9 ? 2 : 1);
    // At beat 2.5 the play line and the lit cells stand at step 10.
    api.Set (true, 2.5);
    Block (processor, sequencer, api);
    EXPECT_EQ (sequencer.ShownStep(), 10);
    const auto layout = SequencerModule::Layout (face.Window());
    EXPECT_FLOAT_EQ (layout.PlayLine (sequencer.BeatPosition()).x, layout.Cell (10, 0).x);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("sequencer-face").existsAsFile());
}

TEST (GridModuleFaces, RestingOnAPatternButtonChoosesItAndItsMarkBlinksUntilTheBarStarts)
{
    FaceAPI api (host);
    SequencerProcessor processor (api, host, LoadData {});
    auto& sequencer = processor.GetSequencer();
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    const auto button = SequencerModule::Layout (face.Window()).PatternButton (3);
    const int x = (int) (button.x + 0.5f * button.w);
    const int y = (int) (button.y + 0.5f * button.h);
    // The button held still, with no click, for as many frames as the render loop draws in a second (the virtual
    // display draws up to a few hundred a second): held in slices until the pattern is chosen.
    api.Set (true, 1.0);
    Block (processor, sequencer, api);
    int frame = 0;
    while (frame < 1200 && EvaluateModulationSource (&api.own[SequencerModule::patternParameter], 0.0f) != 1.0f)
    {
        std::vector<MouseState> rest;
        for (int f = 0; f < 20; ++f, ++frame)
        {
            MouseState m = Gesture::Press (x, y);
            m.pressed = frame == 0 ? 1 : 0;
            m.heldFrames = frame + 1;
            rest.push_back (m);
        }
        ASSERT_TRUE (face.Play (rest));
    }
    EXPECT_GT (frame, 1);
    ASSERT_TRUE (face.Play ({ MouseState {} }));
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&api.own[SequencerModule::patternParameter], 0.0f), 1.0f);

    // Pending: the mark shows in every other tenth of a beat.
    std::vector<bool> marks;
    for (const double beat : { 1.0, 1.1, 1.2, 1.3 })
    {
        api.Set (true, beat);
        Block (processor, sequencer, api);
        EXPECT_EQ (sequencer.NextPattern(), 3);
        EXPECT_EQ (sequencer.CurrentPattern(), 0);
        marks.push_back (sequencer.PatternMarkShown());
    }
    EXPECT_EQ (marks, (std::vector<bool> { true, false, true, false }));
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("sequencer-face-pattern-pending").existsAsFile());

    // From the bar start on the mark stays.
    for (const double beat : { 4.0, 4.1, 4.2 })
    {
        api.Set (true, beat);
        Block (processor, sequencer, api);
        EXPECT_EQ (sequencer.CurrentPattern(), 3);
        EXPECT_TRUE (sequencer.PatternMarkShown());
    }
}

TEST (GridModuleFaces, ArpeggiatorCellsToggleAndOnlyTheDrawnRowIsLit)
{
    FaceAPI api (host);
    ArpeggiatorProcessor processor (api, host, LoadData {});
    auto& arpeggiator = processor.GetArpeggiator();
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (CycleCell (face, arpeggiator, 5, 0, 2), (std::vector<int> { 1, 0 }));
    // The top row of the face is row 4.
    EXPECT_EQ (CycleCell (face, arpeggiator, 1, 4, 1), (std::vector<int> { 1 }));
    for (int32_t r = 0; r < 5; ++r)
        arpeggiator.SetEditCell (0, r, 6, 0);
    api.Set (true, 0.0);
    Block (processor, arpeggiator, api);
    api.Set (true, 1.5);
    Block (processor, arpeggiator, api);
    EXPECT_EQ (arpeggiator.ShownStep(), 6);
    EXPECT_EQ (arpeggiator.MelodyLine (6), -1.0f);
    EXPECT_EQ (arpeggiator.MelodyLine (4), 4.0f);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("arpeggiator-face").existsAsFile());
}

TEST (GridModuleFaces, ShredderCellsToggleAndTheKeyReelsStand)
{
    FaceAPI api (host);
    ShredderProcessor processor (api, host, LoadData {});
    auto& shredder = processor.GetShredder();
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (CycleCell (face, shredder, 2, 9, 2), (std::vector<int> { 1, 0 }));
    EXPECT_EQ (CycleCell (face, shredder, 2, 14, 1), (std::vector<int> { 1 }));
    EXPECT_EQ (CycleCell (face, shredder, 2, 7, 1), (std::vector<int> { 0 }));
    EXPECT_EQ (shredder.pitchSelector.ItemText (3), "D#");
    EXPECT_EQ (shredder.modeSelector.ItemText (3), "DRUM MAP");
    EXPECT_EQ (shredder.modeSelector.ItemText (7), "MAJOR");
    api.Set (true, 0.0);
    Block (processor, shredder, api);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("shredder-face").existsAsFile());
}
