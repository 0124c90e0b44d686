#include "instruments/bow/BowModule.h"

#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

// The rack prepares the section for a new rate while its blocks run: the section is rebuilt under the node's block
// lock and the blocks that meet it are skipped, while the face reads the snapshots and the knob values. Neither the
// audio side nor the face waits for the other.
TEST (BowThreads, ARateChangeDuringPlaybackRebuildsTheSectionWhileTheFaceReads)
{
    constexpr int host = 5;
    CabledModuleAPI api { host };
    BowProcessor processor (api, host, LoadData {}, 48000);
    auto& bow = processor.GetInstrument();

    std::atomic<bool> stop { false };
    std::atomic<int64_t> blocksRun { 0 };
    std::atomic<bool> finite { true };
    std::thread audio ([&] {
        AudioBlock block (AudioBlock::mono, 128);
        std::vector<NoteRow> rows;
        for (int32_t n = 0; n < 3; ++n)
            rows.push_back ({ 0, 10 + n, 1, n, 45 + 7 * n, 45.0f + 7.0f * (float) n, 90.0f, 90.0f });
        SkelmorFrame frame = ScriptedFrame (rows, 0);
        while (! stop.load())
        {
            block.layout = AudioBlock::mono;
            block.count = 128;
            SkelmorFrame in = frame;
            if (processor.RunSteps (block, &in, nullptr) != nullptr && block.stereoPlane != nullptr)
                for (const float x : block.stereoPlane->left)
                    if (! std::isfinite (x))
                        finite.store (false);
            for (int32_t v = 0; v < frame.count; ++v)
                ++frame.voices[v].age;
            blocksRun.fetch_add (1);
        }
    });
    std::thread face ([&] {
        int64_t seen = 0;
        while (! stop.load())
        {
            const BowDisplaySnapshot& view = bow.ReadSnapshot();
            seen += view.playerCount + view.lineup;
            for (int32_t k = 0; k < view.playerCount && k < 8; ++k)
                seen += view.players[(size_t) k].voices[0].string;
            for (int32_t i = 0; i < BowModule::knobCount; ++i)
                seen += (int64_t) bow.KnobValue (i);
        }
        EXPECT_NE (seen, -1);
    });

    for (const int rate : { 44100, 16000, 48000, 22050, 48000 })
    {
        const int64_t before = blocksRun.load();
        processor.PrepareModule (rate, 128);
        EXPECT_EQ (bow.PreparedRate(), rate >= 22050 && rate <= 192000 ? rate : 0);
        while (blocksRun.load() < before + 10)
            std::this_thread::yield();
    }
    stop.store (true);
    audio.join();
    face.join();
    EXPECT_TRUE (finite.load());
    EXPECT_NE (bow.Ensemble(), nullptr);
}
