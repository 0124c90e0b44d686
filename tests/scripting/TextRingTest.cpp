#include "common/TextRing.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

TEST (TextRing, KeepsTheNewestCapacityLessOneAndCutsToTheReserve)
{
    TextRing ring (4);
    std::string text;
    EXPECT_FALSE (ring.Pop (text));
    for (const char* t : { "a", "b", "c", "d", "e", "f", "g" })
        ring.PushDropOldest (t);
    std::vector<std::string> texts;
    while (ring.Pop (text))
        texts.push_back (text);
    EXPECT_EQ (texts, (std::vector<std::string> { "e", "f", "g" }));

    TextRing cut (3, 4);
    cut.PushDropOldest ("abcdefgh");
    ASSERT_TRUE (cut.Pop (text));
    EXPECT_EQ (text, "abcd");
}

TEST (TextRing, PushesAndPopsIntoReservedStringsAllocateNothing)
{
    TextRing ring (8, 64);
    std::string out;
    out.reserve (64);
    AudioThreadAllocations::ScopedAudioThread audio;
    AudioThreadAllocations::Reset();
    for (int i = 0; i < 100; ++i)
    {
        ring.PushDropOldest ("a text of some length");
        ASSERT_TRUE (ring.Pop (out));
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

// A consumer racing a producer that laps it: every text it gets is whole, in order, and the newest survives.
TEST (TextRing, AConsumerOvertakenByTheProducerGetsWholeTextsInOrder)
{
    constexpr int count = 200000;
    TextRing ring (16);
    std::atomic<bool> finished { false };
    std::thread producer ([&] {
        for (int i = 0; i < count; ++i)
            ring.PushDropOldest (std::to_string (i) + std::string ((size_t) (i % 50), 'x'));
        finished.store (true);
    });
    int last = -1;
    int taken = 0;
    bool whole = true;
    std::string text;
    for (bool done = false; ! done;)
    {
        done = finished.load();
        while (ring.Pop (text))
        {
            const int value = std::stoi (text);
            whole = whole && value > last && text.size() == std::to_string (value).size() + (size_t) (value % 50);
            last = value;
            ++taken;
        }
        std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE (whole);
    EXPECT_EQ (last, count - 1);
    EXPECT_GT (taken, 0);
}
