/*
 * Drives one cabinet from two threads at once. The test's own thread loads, searches and saves,
 * while a second feeds blocks through the same processor. An atomic count shows the first thread
 * that audio has moved on, and an atomic flag ends the second.
 */
#include "modules/effects/cabinet/ConvolverModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
    class EngineAPI : public CabledModuleAPI
    {
    public:
        EngineAPI() : CabledModuleAPI (4) {}
        bool GetAudioFormat (int& rate, int& block) override
        {
            rate = 44100;
            block = 128;
            return true;
        }
    };
}

// The face thread likes, searches, picks seeds and saves while the search worker runs and the audio thread plays;
// runs under ThreadSanitizer.
TEST (CabinetThreadTest, CabinetsChangeHandsWhileTheSearchAndTheAudioRun)
{
    EngineAPI api;
    CabinetProcessor processor (api, 4, LoadData {});
    processor.PrepareModule (44100, 128);
    auto& cabinet = processor.GetCabinet();

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        AudioBlock block (AudioBlock::stereo, 128);
        SkelmorFrame frame;
        bool extra = false;
        while (running.load())
        {
            block.GetStereo()->left[0] = 1.0f;
            processor.ProcessBlock (block, &frame, &extra);
            blocks.fetch_add (1);
        }
    });
    // The block under way when the count is read may have begun before the change, so three are
    // awaited: from 10 it returns at 13, and blocks 12 and 13 surely began afterwards.
    const auto awaitBlocks = [&]
    {
        const int seen = blocks.load();
        while (blocks.load() < seen + 3)
            std::this_thread::yield();
    };

    cabinet.Like();
    cabinet.LoadFile ("similar");
    // The last seed needs more than 32 bits, so a narrowed one would not compare equal.
    for (const char* seed : { "12345", "99", "1", "3000000000000000000" })
    {
        cabinet.LoadFile (seed);
        awaitBlocks();
        EXPECT_EQ (cabinet.GetSeed(), std::stoll (seed));
        ByteBuffer writer;
        EXPECT_TRUE (cabinet.SaveState (writer, nullptr, false));
    }
    while (! cabinet.CollectSearch())
        std::this_thread::yield();
    awaitBlocks();
    EXPECT_GT (cabinet.GetSeed(), 0);
    EXPECT_NE (cabinet.GetSeed(), 3000000000000000000);

    // A search still running when the module goes is stopped.
    cabinet.LoadFile ("similar");
    // The audio thread uses the test's locals by reference, so it must end before they are
    // destroyed; join would not return with the flag still set.
    running.store (false);
    audio.join();
}
