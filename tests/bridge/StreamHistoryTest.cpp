#include "shell/bridge/StreamHistory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    float HeardSample (int channel, int64_t frame) { return (float) channel + (float) (frame % 1000) / 1000.0f; }

    // Records frames [from, to) of every channel below `channels` in blocks of blockSize.
    void RecordStream (StreamHistory& history, int channels, int64_t from, int64_t to, int blockSize)
    {
        std::vector<std::vector<float>> samples (StreamHistory::maxChannels, std::vector<float> ((size_t) blockSize));
        for (int64_t at = from; at < to; at += blockSize)
        {
            const int n = (int) std::min<int64_t> (blockSize, to - at);
            StreamHistory::Inputs inputs {};
            for (int ch = 0; ch < channels; ++ch)
            {
                for (int i = 0; i < n; ++i)
                    samples[(size_t) ch][(size_t) i] = HeardSample (ch, at + i);
                inputs[(size_t) ch] = samples[(size_t) ch].data();
            }
            history.Record (inputs, channels, n);
        }
    }

    // The stream as the history gives it back, channel by channel.
    std::vector<std::vector<float>> Replayed (const StreamHistory& history)
    {
        std::vector<std::vector<float>> replayed ((size_t) history.NumChannels());
        history.ForEachRun ([&] (const StreamHistory::Inputs& inputs, int n) {
            for (int ch = 0; ch < history.NumChannels(); ++ch)
                for (int i = 0; i < n; ++i)
                    replayed[(size_t) ch].push_back (inputs[(size_t) ch] != nullptr ? inputs[(size_t) ch][i] : 0.0f);
        });
        return replayed;
    }
}

// A stream far longer than one chunk comes back whole, frame for frame, however its blocks were cut; a channel that
// joins late was silent before it joined; after a restart the history holds the new stream only.
TEST (StreamHistory, GivesBackEveryFrameSinceTheRestart)
{
    StreamHistory history;
    history.Prepare (4096, int64_t { 1 } << 24);

    RecordStream (history, 1, 0, 30000, 1000);
    RecordStream (history, 3, 30000, 50001, 333);
    ASSERT_TRUE (history.IsWhole());
    ASSERT_EQ (history.FramesSinceRestart(), 50001);
    const auto replayed = Replayed (history);
    ASSERT_EQ (replayed.size(), 3u);
    for (int ch = 0; ch < 3; ++ch)
    {
        ASSERT_EQ (replayed[(size_t) ch].size(), 50001u);
        int wrong = 0;
        for (int64_t t = 0; t < 50001; ++t)
            wrong += replayed[(size_t) ch][(size_t) t] != (ch > 0 && t < 30000 ? 0.0f : HeardSample (ch, t));
        EXPECT_EQ (wrong, 0) << "channel " << ch;
    }

    history.Restart();
    RecordStream (history, 2, 7, 5007, 512);
    const auto again = Replayed (history);
    ASSERT_EQ (again.size(), 2u);
    ASSERT_EQ (again[1].size(), 5000u);
    EXPECT_EQ (again[1][0], HeardSample (1, 7));
    EXPECT_EQ (again[1][4999], HeardSample (1, 5006));
}

// Past the bound on what it holds the stream is no longer whole and gives nothing back; the same stream within the
// bound, and a restarted one, are whole.
TEST (StreamHistory, AStreamPastItsBoundIsNoLongerWhole)
{
    StreamHistory history;
    history.Prepare (1024, 8 * 1024);

    RecordStream (history, 2, 0, 4 * 1024, 100);
    EXPECT_TRUE (history.IsWhole()) << "two channels of four chunks fill the bound";
    RecordStream (history, 2, 4 * 1024, 4 * 1024 + 1, 1);
    EXPECT_FALSE (history.IsWhole());
    EXPECT_EQ (history.FramesSinceRestart(), 4 * 1024 + 1);
    int runs = 0;
    history.ForEachRun ([&] (const StreamHistory::Inputs&, int) { ++runs; });
    EXPECT_EQ (runs, 0);

    history.Restart();
    RecordStream (history, 1, 0, 8 * 1024, 1000);
    EXPECT_TRUE (history.IsWhole());
    EXPECT_EQ (Replayed (history)[0].size(), 8u * 1024u);

    history.Release();
    history.Restart();
    RecordStream (history, 1, 0, 10, 10);
    EXPECT_FALSE (history.IsWhole()) << "released, it holds nothing";

    // Prepared again, it asks its grower for the chunks it asked for before the release.
    history.Prepare (1024, 8 * 1024);
    RecordStream (history, 1, 0, 3 * 1024, 1000);
    EXPECT_TRUE (history.IsWhole());
}

// A history dropped as soon as it was prepared, or while its grower makes chunks, stops its grower and goes.
TEST (StreamHistory, GoesAtOnceWhateverItsGrowerIsDoing)
{
    for (int round = 0; round < 200; ++round)
    {
        StreamHistory history;
        history.Prepare (256, 1 << 20);
        if (round % 2 == 1)
            RecordStream (history, 8, 0, 4096, 512);
    }
}
