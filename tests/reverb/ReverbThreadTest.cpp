/*
 * Loads seeds and saves state on one thread while a second thread keeps calling ProcessBlock,
 * checking that each new room is in use within a few blocks.
 */
#include "modules/effects/reverb/ReverbModule.h"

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

// The face thread makes rooms and saves while the audio thread takes them; runs under ThreadSanitizer.
TEST (ReverbThreadTest, RoomsChangeHandsWhileTheAudioThreadPlays)
{
    EngineAPI api;
    ReverbProcessor processor (api, 4, LoadData {});
    processor.PrepareModule (44100, 128);
    auto& module = processor.GetReverb();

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

    for (const char* seed : { "12345", "2751769258435193524", "99", "1", "3000000000000000000" })
    {
        module.LoadFile (seed);
        const int seen = blocks.load();
        // The first block counted may have begun before LoadFile returned, but the two after it
        // start later and so can take the new room.
        while (blocks.load() < seen + 3)
            std::this_thread::yield();
        // These checks must not be ASSERTs: returning early would destroy a thread that is still
        // joinable, which terminates the program.
        EXPECT_EQ (module.GetSeed(), std::stoull (seed));
        ByteBuffer writer;
        EXPECT_TRUE (module.SaveState (writer, nullptr, false));
    }
    // The lambda uses locals by reference, so the thread has to be joined before they go out of
    // scope.
    running.store (false);
    audio.join();
}
