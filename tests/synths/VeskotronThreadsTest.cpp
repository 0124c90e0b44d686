// The rack prepares the Veskotron for a new rate while its blocks run: the engine is built on the preparing thread
// and handed over between blocks.
#include "modules/synths/keyboards/VeskotronModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Runs blocks on a second thread while the test thread prepares new rates, then stops the audio
// and checks the engine left in place. The threads share the processor, a stop flag and a count of
// finished blocks.
TEST (VeskotronThreads, PreparingWhileBlocksRunHandsEachEngineOverBetweenBlocks)
{
    constexpr int host = 5;
    CabledModuleAPI api { host };
    VeskotronProcessor processor (api, host, LoadData {}, 48000);
    const std::vector<NoteRow> rows { { 0, 1001, 1, 0, 60, 60.0f, 90.0f, 100.0f }, { 0, 1002, 1, 1, 67, 67.0f, 90.0f, 100.0f } };
    const SkelmorFrame notes = ScriptedFrame (rows, 0);

    std::atomic<bool> done { false };
    std::atomic<int64_t> blocks { 0 };
    std::thread audio ([&] {
        AudioBlock block (AudioBlock::mono, 128);
        block.GetMono();
        bool extra = false;
        while (! done.load())
        {
            // ProcessBlock gets a non-const pointer, so each block takes a fresh copy of the
            // scripted notes.
            SkelmorFrame frame = notes;
            processor.ProcessBlock (block, &frame, &extra);
            ++blocks;
        }
    });
    // The last pass, i = 23, picks index 5, the 44100 expected at the end.
    const int rates[] = { 44100, 48000, 48000, 16000, 96000, 44100 };
    for (int i = 0; i < 24; ++i)
    {
        processor.PrepareModule (rates[i % 6], 128);
        const int64_t seen = blocks.load();
        // The first increment may come from a block already running; the second is from one begun
        // after PrepareModule returned.
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
    }
    done.store (true);
    // Joining first keeps blocks from running during the checks.
    audio.join();

    const VeskotronModule& module = processor.GetInstrument();
    ASSERT_NE (module.Engine(), nullptr);
    EXPECT_EQ (module.Engine()->SampleRate(), 44100.0);
    EXPECT_EQ (module.Engine()->Key (60).held, 1) << "the notes play on after the last hand-over";
}
