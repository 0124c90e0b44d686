/*
 * Runs a wind module on three threads at once: one renders blocks, one reads the values a panel
 * shows, and the test's own thread changes the sample rate. The threads meet only in the module
 * and in three atomics, and the counter of finished blocks makes the test wait for the audio
 * thread after a change. Both processors go through the same template.
 */
#include "instruments/reeds/ReedModule.h"
#include "instruments/reeds/SaxModule.h"

#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
    // The rack prepares a wind module for a new rate while its blocks run, with a pick on the input now and then;
    // the face reads the panel word and the knob values all the while.
    template <typename Processor>
    void RateChangesDuringPlayback()
    {
        constexpr int host = 5;
        CabledModuleAPI api { host };
        Processor processor (api, host, LoadData {}, 48000);
        auto& module = processor.GetInstrument();

        std::atomic<bool> stop { false };
        std::atomic<int64_t> blocksRun { 0 };
        // Starts true and is only ever cleared, so one bad sample in any block is remembered until
        // the end.
        std::atomic<bool> finite { true };
        std::thread audio ([&] {
            AudioBlock block (AudioBlock::mono, 128);
            std::vector<NoteRow> rows;
            for (int32_t n = 0; n < 3; ++n)
                rows.push_back ({ 0, 10 + n, 1, n, 55 + 3 * n, 55.0f + 3.0f * (float) n, 64.0f, 100.0f });
            SkelmorFrame frame = ScriptedFrame (rows, 0);
            int64_t blocks = 0;
            while (! stop.load())
            {
                block.SetChannelCount (1);
                block.count = 128;
                MonoBuffer* in = block.GetMono();
                // The counter advances with the sample, so every seventh one among a block's first
                // 32 may carry a value between -0.4 and 0.4, and the rest are zero.
                for (int32_t i = 0; i < 128; ++i)
                    in->samples[i] = ++blocks % 7 == 0 && i < 32 ? 0.4f * (float) ((i * 31) % 9 - 4) / 4.0f : 0.0f;
                // RunSteps gets a copy, so the ages below always advance from this thread's own
                // frame.
                SkelmorFrame notes = frame;
                if (processor.RunSteps (block, &notes, nullptr) != nullptr && block.monoPlane != nullptr)
                    for (const float x : block.monoPlane->samples)
                        if (! std::isfinite (x))
                            finite.store (false);
                // A growing age turns the three notes into held ones instead of new strikes in
                // each block.
                for (int32_t v = 0; v < frame.count; ++v)
                    ++frame.voices[v].age;
                blocksRun.fetch_add (1);
            }
        });
        std::thread face ([&] {
            uint64_t seen = 0;
            while (! stop.load())
            {
                seen ^= module.panelState.load();
                for (int32_t i = 0; i < reed::ReedPanel::panelKnobCount; ++i)
                    seen += (uint64_t) module.KnobValue (i);
                seen += (uint64_t) module.CurrentInstrument();
            }
            // True for any unsigned value; it makes use of what was read.
            EXPECT_GE (seen, 0u);
        });

        for (const int rate : { 44100, 96000, 16000, 48000, 22050, 192000, 48000 })
        {
            const int64_t before = blocksRun.load();
            processor.PrepareModule (rate, 128);
            // 16000 lies outside the accepted range and leaves the rate at 0; both limits, 22050
            // and 192000, are accepted.
            EXPECT_EQ (module.Rate(), rate >= 22050 && rate <= 192000 ? rate : 0);
            // Blocks must keep finishing even at the refused rate, or this wait would not end.
            while (blocksRun.load() < before + 20)
                std::this_thread::yield();
        }
        stop.store (true);
        // Both threads use locals of this function by reference, so they must be joined before it
        // returns.
        audio.join();
        face.join();
        EXPECT_TRUE (finite.load());
    }
}

TEST (WindThreads, TheSaxophonesMeetARateChangeBetweenBlocks)
{
    RateChangesDuringPlayback<SaxProcessor>();
}

TEST (WindThreads, TheReedsMeetARateChangeBetweenBlocks)
{
    RateChangesDuringPlayback<ReedProcessor>();
}
