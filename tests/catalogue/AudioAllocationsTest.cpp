#include "tests/catalogue/KindPlayback.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

// Every kind the factory builds, not only those an example patch names, plays on a counted audio thread: after its
// first block neither the module nor its processor allocates or frees. Each plays two notes in turn over a tone, with
// a silent stretch after each and a new preparation of the rate before the second.
TEST (AudioAllocations, EveryKindPlaysWithoutHeapOperationsAfterItsFirstBlock)
{
    AudioThreadAllocations::CaptureStacks();
    for (const auto* kind : ConstructibleModuleKinds())
    {
        SCOPED_TRACE (kind->names[0]);
        KindPlayback playback (*kind);
        ASSERT_NE (playback.processor, nullptr) << playback.error;
        playback.processor->PrepareModule (48000, KindPlayback::blockSize);
        for (int32_t b = 0; b < 750; ++b)
        {
            if (b == 400)
                playback.processor->Prepare (48000);
            // Blocks 0..299 hold key 57, blocks 400..699 key 64.
            const bool first = b < 400;
            const int32_t age = first ? b + 1 : b - 399;
            if (b == 1)
                AudioThreadAllocations::Reset();
            const AudioThreadAllocations::ScopedAudioThread audioThread;
            playback.Play (first ? 1 : 2, first ? 57 : 64, first ? 2 : 5, age, age <= 300 ? 80.0f : 0.0f);
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << AudioThreadAllocations::CapturedStacks();
        playback.processor->Shutdown();
    }
}
