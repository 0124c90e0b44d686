#include "instruments/brass/BrassModule.h"
#include "instruments/brass/SoloBrassModule.h"

#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
    // Blocks of the notes run on an audio thread while a face thread calls readFace, and the node is prepared for
    // each rate in turn between blocks; checkRate(rate) runs after each Prepare. Every sample stays finite.
    template <typename Processor, typename ReadFace, typename CheckRate>
    void PlayWhileFaceReads (Processor& processor, const std::vector<NoteRow>& rows, std::initializer_list<int> rates,
                             ReadFace&& readFace, CheckRate&& checkRate)
    {
        std::atomic<bool> stop { false };
        std::atomic<int64_t> blocksRun { 0 };
        std::atomic<bool> finite { true };
        std::thread audio ([&] {
            AudioBlock block (AudioBlock::mono, 128);
            SkelmorFrame frame = ScriptedFrame (rows, 0);
            while (! stop.load())
            {
                block.layout = AudioBlock::mono;
                block.count = 128;
                SkelmorFrame in = frame;
                if (processor.RunSteps (block, &in, nullptr) != nullptr && block.monoPlane != nullptr)
                    for (const float x : block.monoPlane->samples)
                        if (! std::isfinite (x))
                            finite.store (false);
                for (int32_t v = 0; v < frame.count; ++v)
                    ++frame.voices[v].age;
                blocksRun.fetch_add (1);
            }
        });
        std::thread face ([&] {
            uint64_t seen = 0;
            while (! stop.load())
                seen ^= readFace();
            EXPECT_GE (seen, 0u);
        });
        for (const int rate : rates)
        {
            const int64_t before = blocksRun.load();
            processor.PrepareModule (rate, 128);
            checkRate (rate);
            while (blocksRun.load() < before + 20)
                std::this_thread::yield();
        }
        stop.store (true);
        audio.join();
        face.join();
        EXPECT_TRUE (finite.load());
    }
}

// The rack prepares a module for a new rate while its blocks run: the engine is rebuilt under the node's block lock,
// the blocks that meet it are skipped, and the face reads the panel word and the knob values all the while.
TEST (BrassThreads, ARateChangeDuringPlaybackRebuildsTheEngineBetweenBlocks)
{
    constexpr int host = 5;
    CabledModuleAPI api { host };
    BrassProcessor processor (api, host, LoadData {}, 48000);
    auto& brass = processor.GetInstrument();
    std::vector<NoteRow> rows;
    for (int32_t n = 0; n < 3; ++n)
        rows.push_back ({ 0, 10 + n, 1, n, 50 + 3 * n, 50.0f + 3.0f * (float) n, 64.0f, 100.0f });
    PlayWhileFaceReads (
        processor, rows, { 44100, 96000, 16000, 48000, 22050, 192000, 48000 },
        [&] {
            uint64_t seen = brass.panelState.load();
            for (int32_t i = 0; i < reed::ReedPanel::panelKnobCount; ++i)
                seen += (uint64_t) brass.KnobValue (i);
            return seen;
        },
        [&] (int rate) { EXPECT_EQ (brass.EngineRate(), rate >= 22050 && rate <= 192000 ? rate : 0); });
    EXPECT_NE (brass.Engine(), nullptr);
}

// A solo module's blocks run while the face reads its display word and knob values; rate changes between blocks
// prepare its voice again.
TEST (BrassThreads, ASoloModulePlaysWhileItsFaceReads)
{
    constexpr int host = 6;
    CabledModuleAPI api { host };
    SoloTrumpetProcessor processor (api, host, LoadData {}, 48000);
    auto& trumpet = processor.GetInstrument();
    PlayWhileFaceReads (
        processor, { { 0, 10, 1, 0, 67, 67.0f, 64.0f, 100.0f } }, { 96000, 16000, 44100 },
        [&] {
            uint64_t seen = trumpet.displayWord.load();
            for (int32_t i = 0; i < SoloTrumpetModule::parameterCount; ++i)
                seen += (uint64_t) trumpet.knobValues[(size_t) i].load();
            return seen;
        },
        [&] (int rate) { EXPECT_EQ (trumpet.prepared, rate != 16000); });
}
