#include "modules/effects/sustainer/SustainDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (SustainerDisplay, TheFaceKeepsItsCopyWhileAWriterIsInside)
{
    SustainDisplayChannel channel;
    SustainDisplaySnapshot first;
    first.records[0].id = 11;
    channel.Publish (first);
    SustainDisplaySnapshot read;
    ASSERT_TRUE (channel.Read (read));
    EXPECT_EQ (read.records[0].id, 11u);
    EXPECT_EQ (read.records[1].pitch, -1.0f);
    // A writer stopped midway: the reader gives up after three attempts and keeps what it had.
    channel.sequence.fetch_add (1);
    read.records[0].id = 99;
    EXPECT_FALSE (channel.Read (read));
    EXPECT_EQ (read.records[0].id, 99u);
}

// The audio thread publishes while the face reads: every copy the face accepts is one whole snapshot.
TEST (SustainerDisplay, AFaceReadsWholeSnapshotsWhileTheAudioThreadWrites)
{
    SustainDisplayChannel channel;
    std::atomic<bool> done { false };
    std::thread writer ([&] {
        SustainDisplaySnapshot snapshot;
        for (uint64_t k = 1; k <= 200000; ++k)
        {
            for (auto& r : snapshot.records)
            {
                r.id = k;
                r.pitch = (float) (k % 128);
                r.inputLevel = r.sustainLevel = (float) k;
                r.flags = (uint32_t) k;
            }
            snapshot.threshold = (float) k;
            snapshot.state = (int32_t) k;
            channel.Publish (snapshot);
        }
        done = true;
    });
    int64_t accepted = 0;
    SustainDisplaySnapshot copy;
    while (! done.load())
        if (channel.Read (copy))
        {
            ++accepted;
            const uint64_t k = copy.records[0].id;
            for (const auto& r : copy.records)
            {
                ASSERT_EQ (r.id, k);
                ASSERT_EQ (r.flags, (uint32_t) k);
                ASSERT_EQ (r.sustainLevel, (float) k);
            }
            ASSERT_EQ (copy.state, (int32_t) k);
        }
    writer.join();
    // With the writer gone the last snapshot reads whole, however few reads met a quiet moment before.
    ASSERT_TRUE (channel.Read (copy));
    EXPECT_EQ (copy.records[7].id, 200000u);
    EXPECT_EQ (copy.threshold, 200000.0f);
    RecordProperty ("accepted_while_writing", (int) accepted);
}

