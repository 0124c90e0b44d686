#include "tests/catalogue/KindPlayback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// A patch that changes the rate prepares every module again while the audio thread keeps playing. Every kind the
// factory builds sits out the blocks that meet its prepare instead of running into it; ThreadSanitizer sees to the
// rest. Each kind plays a held note over a tone while its rate moves between 44.1 and 48 kHz three times.
TEST (PrepareDuringPlayback, EveryKindSitsOutTheBlocksThatMeetItsPrepare)
{
    for (const auto* kind : ConstructibleModuleKinds())
    {
        SCOPED_TRACE (kind->names[0]);
        KindPlayback playback (*kind);
        auto& processor = playback.processor;
        ASSERT_NE (processor, nullptr) << playback.error;
        processor->PrepareModule (44100, KindPlayback::blockSize);

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        std::thread audio ([&]
        {
            for (int32_t b = 0; ! stop.load(); ++b)
            {
                playback.Play (1, 57, 2, b + 1, 80.0f);
                blocks.fetch_add (1);
            }
        });

        for (const int rate : { 48000, 44100, 48000 })
        {
            const int before = blocks.load();
            processor->Prepare (rate);
            while (blocks.load() < before + 3)
                std::this_thread::yield();
        }
        stop.store (true);
        audio.join();
        processor->Shutdown();
    }
}
