#include "common/TextRing.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

TEST (TextRing, KeepsTheNewestCapacityLessOneAndCutsToTheReserve)
{
    TextRing ring (4, 16);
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

// The waiting texts' bytes are bounded too: a push that does not fit loses the oldest, and the losses are counted.
TEST (TextRing, TextsThatOverrunTheBytesLoseTheOldest)
{
    TextRing ring (100, 40, 100);
    std::string text;
    for (char c = 'a'; c <= 'j'; ++c)
        ring.PushDropOldest (std::string (30, c));
    std::vector<std::string> texts;
    while (ring.Pop (text))
        texts.push_back (text);
    // Three texts of 30 bytes fit in 100; the block's end left over is skipped, so only the newest two or three wait.
    ASSERT_GE (texts.size(), 2u);
    ASSERT_LE (texts.size(), 3u);
    EXPECT_EQ (texts.back(), std::string (30, 'j'));
    EXPECT_EQ (ring.Dropped(), 10u - texts.size());

    // A text longer than the block is cut to it.
    TextRing small (4, 1000, 8);
    small.PushDropOldest ("0123456789");
    ASSERT_TRUE (small.Pop (text));
    EXPECT_EQ (text, "01234567");
}

// A consumer racing a producer that laps it, by count or by bytes: every text it gets is whole and in order, the
// newest survives, and every text was either taken or counted as dropped.
TEST (TextRing, AConsumerOvertakenByTheProducerGetsWholeTextsInOrder)
{
    constexpr int count = 200000;
    struct Shape { int32_t capacity; size_t bytes; };
    for (const Shape shape : { Shape { 16, 0 }, Shape { 1000, 300 } })
    {
        TextRing ring (shape.capacity, 64, shape.bytes);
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
        EXPECT_TRUE (whole) << shape.capacity;
        EXPECT_EQ (last, count - 1) << shape.capacity;
        EXPECT_GT (taken, 0);
        EXPECT_EQ ((uint64_t) taken + ring.Dropped(), (uint64_t) count) << shape.capacity;
    }
}
