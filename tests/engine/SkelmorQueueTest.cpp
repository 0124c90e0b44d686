/*
 * Checks a queue made of two separate rings of float samples, one for input and one for output.
 * The first tests use one thread and pin down capacity, full and empty behaviour, odd counts and
 * wrapping at the end of the storage. They rely on writes being all or nothing while reads may
 * return less than asked. The last test drives both rings from three threads and checks that the
 * samples arrive complete and in order.
 */
#include "common/SkelmorQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace
{
    // Ramp (3, 1.0f) gives 1, 2, 3. Samples that count upwards show a lost, repeated or swapped
    // one by value.
    std::vector<float> Ramp (int count, float start = 0.0f)
    {
        std::vector<float> samples ((size_t) count);
        std::iota (samples.begin(), samples.end(), start);
        return samples;
    }

    std::unique_ptr<JuceSkelmorQueue> MakeQueue (int32_t channels = 1)
    {
        return std::make_unique<JuceSkelmorQueue> (channels);
    }
}

TEST (SkelmorQueue, ChannelCountIsAtLeastOne)
{
    const std::pair<int32_t, int32_t> cases[] = { { -3, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 8, 8 } };
    for (const auto& [asked, expected] : cases)
        EXPECT_EQ (MakeQueue (asked)->channelCount, expected) << asked;
}

TEST (SkelmorQueue, NewQueueIsEmptyWithOneSlotKeptFree)
{
    auto queue = MakeQueue();
    EXPECT_EQ (queue->GetInputReady(), 0);
    EXPECT_EQ (queue->GetOutputReady(), 0);
    // 8191 is 8192 less the free slot; without that slot a full ring and an empty one could look
    // the same.
    EXPECT_EQ (queue->GetInputFree(), 8191);
    EXPECT_EQ (queue->GetOutputFree(), 8191);
}

TEST (SkelmorQueue, WritesAreAllOrNothing)
{
    auto queue = MakeQueue();
    const auto samples = Ramp (8192);

    // One sample more than the ring can hold, so none of them is stored.
    EXPECT_FALSE (queue->WriteInput (samples.data(), 8192));
    EXPECT_EQ (queue->GetInputReady(), 0);

    EXPECT_TRUE (queue->WriteInput (samples.data(), 8191));
    EXPECT_EQ (queue->GetInputFree(), 0);
    EXPECT_FALSE (queue->WriteInput (samples.data(), 1));

    std::vector<float> out (100);
    ASSERT_TRUE (queue->ReadInput (out.data(), 100));
    EXPECT_EQ (queue->GetInputFree(), 100);

    // One more than free: nothing written; exactly free: written.
    EXPECT_FALSE (queue->WriteInput (samples.data(), 101));
    // 8191 written less 100 read, with nothing added by the refused write.
    EXPECT_EQ (queue->GetInputReady(), 8091);
    EXPECT_TRUE (queue->WriteInput (samples.data(), 100));
    EXPECT_EQ (queue->GetInputReady(), 8191);
}

TEST (SkelmorQueue, ReadsTakeWhatIsWaiting)
{
    auto queue = MakeQueue();
    const auto samples = Ramp (100, 1.0f);
    ASSERT_TRUE (queue->WriteOutput (samples.data(), 100));

    // The -1 marks places the read did not touch: a short read returns true, fills the first 100
    // and leaves the rest. A read from an empty ring returns false and leaves the buffer as it
    // was.
    std::vector<float> out (128, -1.0f);
    EXPECT_TRUE (queue->ReadOutput (out.data(), 128));
    EXPECT_EQ (std::vector<float> (out.begin(), out.begin() + 100), samples);
    EXPECT_EQ (out[100], -1.0f);
    EXPECT_EQ (queue->GetOutputReady(), 0);

    EXPECT_FALSE (queue->ReadOutput (out.data(), 128));
    EXPECT_EQ (out[0], 1.0f);
}

TEST (SkelmorQueue, ZeroCountsDoNothing)
{
    auto queue = MakeQueue();
    float sample = 5.0f;
    EXPECT_FALSE (queue->WriteInput (&sample, 0));
    EXPECT_FALSE (queue->WriteInput (&sample, -4));
    EXPECT_EQ (queue->GetInputReady(), 0);
    ASSERT_TRUE (queue->WriteInput (&sample, 1));
    // False even though a sample is waiting, and that sample stays in the ring.
    EXPECT_FALSE (queue->ReadInput (&sample, 0));
    EXPECT_EQ (queue->GetInputReady(), 1);
}

TEST (SkelmorQueue, WritesCrossingTheEndComeBackInOrder)
{
    auto queue = MakeQueue();
    const auto first = Ramp (8000);
    std::vector<float> out (8192);
    // Moves both positions to 8000 and leaves the ring empty. Of the next 500 samples 192 fit
    // before the end and 308 continue at the start.
    ASSERT_TRUE (queue->WriteInput (first.data(), 8000));
    ASSERT_TRUE (queue->ReadInput (out.data(), 8000));

    // Starts at 10000, above the values of the first ramp, so stale samples cannot pass for new
    // ones.
    const auto crossing = Ramp (500, 10000.0f);
    ASSERT_TRUE (queue->WriteInput (crossing.data(), 500));
    EXPECT_EQ (queue->GetInputReady(), 500);
    ASSERT_TRUE (queue->ReadInput (out.data(), 500));
    EXPECT_EQ (std::vector<float> (out.begin(), out.begin() + 500), crossing);
    EXPECT_EQ (queue->GetInputFree(), 8191);
}

TEST (SkelmorQueue, RingsAreIndependent)
{
    auto queue = MakeQueue();
    const auto samples = Ramp (300);
    ASSERT_TRUE (queue->WriteInput (samples.data(), 300));
    EXPECT_EQ (queue->GetOutputReady(), 0);
    EXPECT_EQ (queue->GetOutputFree(), 8191);

    std::vector<float> out (300);
    EXPECT_FALSE (queue->ReadOutput (out.data(), 300));
    EXPECT_EQ (queue->GetInputReady(), 300);
}

// A producer, a worker that moves the input ring to the output ring and a consumer, each on its own thread: the
// consumer sees every sample exactly once and in order.
TEST (SkelmorQueue, ThreeThreadsPassEverySampleInOrder)
{
    auto queue = MakeQueue();
    constexpr int total = 400000;

    std::thread producer ([&]
    {
        // Fixed seeds repeat the same series of random sizes on each run; the timing of the
        // threads still varies.
        std::mt19937 random (1);
        std::vector<float> chunk (512);
        int next = 0;
        while (next < total)
        {
            // Between 1 and 512, cut to what is left: with next at 399900, at most 100.
            const int n = std::min (1 + (int) (random() % 512), total - next);
            for (int i = 0; i < n; ++i)
                chunk[(size_t) i] = (float) (next + i);
            // A refused write stored nothing, so next stays put and the same samples are offered
            // again, perhaps in a chunk of another size.
            if (queue->WriteInput (chunk.data(), n))
                next += n;
            else
                std::this_thread::yield();
        }
    });

    std::thread worker ([&]
    {
        std::mt19937 random (2);
        std::vector<float> chunk (300);
        int moved = 0;
        while (moved < total)
        {
            const int ready = queue->GetInputReady();
            // Never more than is ready, because ReadInput also returns true for a short read and n
            // would then overstate what was moved.
            const int n = std::min ({ ready, 1 + (int) (random() % 300), queue->GetOutputFree() });
            if (n <= 0 || ! queue->ReadInput (chunk.data(), n))
            {
                std::this_thread::yield();
                continue;
            }
            // These samples have already left the input ring, so giving up here would lose them.
            while (! queue->WriteOutput (chunk.data(), n))
                std::this_thread::yield();
            moved += n;
        }
    });

    std::mt19937 random (3);
    std::vector<float> chunk (700);
    int expected = 0;
    bool inOrder = true;
    while (expected < total)
    {
        const int ready = queue->GetOutputReady();
        const int n = std::min (ready, 1 + (int) (random() % 700));
        if (n <= 0 || ! queue->ReadOutput (chunk.data(), n))
        {
            std::this_thread::yield();
            continue;
        }
        // A mismatch is only remembered. The loop goes on draining the output, because the other
        // two threads can finish only while there is room for their samples.
        for (int i = 0; i < n; ++i)
            inOrder = inOrder && chunk[(size_t) i] == (float) (expected + i);
        expected += n;
    }

    // Both threads must be joined before their thread objects and the queue are destroyed.
    producer.join();
    worker.join();
    EXPECT_TRUE (inOrder);
    EXPECT_EQ (queue->GetInputReady(), 0);
    EXPECT_EQ (queue->GetOutputReady(), 0);
}
