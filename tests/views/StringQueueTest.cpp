#include "ui/views/StringQueue.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
    std::vector<std::string> Drain (StringQueue& queue)
    {
        std::vector<std::string> out;
        std::string text;
        while (queue.Pop (text))
            out.push_back (text);
        return out;
    }
}

TEST (StringQueue, KeepsTheNewestAndDropsWhatCameBeforeAnEmptying)
{
    StringQueue queue (10);
    std::string untouched = "x";
    EXPECT_FALSE (queue.Pop (untouched));
    EXPECT_EQ (untouched, "x");

    for (int i = 1; i <= 10; ++i)
        queue.Push (std::to_string (i));
    EXPECT_EQ (Drain (queue), (std::vector<std::string> { "2", "3", "4", "5", "6", "7", "8", "9", "10" }));

    // Text entry starting over: what was typed before is gone, then the initial text and the typing follow.
    queue.Push ("old");
    queue.Empty();
    queue.Push ("ab");
    queue.Push ("abc");
    queue.Push ("abc\n");
    EXPECT_EQ (Drain (queue), (std::vector<std::string> { "ab", "abc", "abc\n" }));
    EXPECT_TRUE (Drain (queue).empty());
}

// Typing goes on while the drawing thread does not pop: the Returns that confirmed entries survive, with the newest
// snapshots, however much was typed after them.
TEST (StringQueue, AFullQueueDropsTheOldestTextButNeverAReturn)
{
    StringQueue queue (4);
    queue.Push ("a");
    queue.Push ("ab\n");
    for (int i = 0; i < 50; ++i)
        queue.Push (std::string (static_cast<size_t> (i % 7 + 1), 'x'));
    queue.Push ("name\n");
    queue.Push ("n");
    queue.Push ("ne");
    EXPECT_EQ (Drain (queue), (std::vector<std::string> { "ab\n", "name\n", "ne" }));

    // Nothing but Returns waiting: the oldest of them gives way.
    for (const char* text : { "1\n", "2\n", "3\n", "4\n" })
        queue.Push (text);
    EXPECT_EQ (Drain (queue), (std::vector<std::string> { "2\n", "3\n", "4\n" }));
}

TEST (StringQueue, AConsumerOnAnotherThreadSeesTheTextsInOrderAndTheLastOne)
{
    StringQueue queue (10);
    constexpr int count = 20000;
    std::vector<int> seen;
    std::atomic<bool> done { false };
    std::thread consumer ([&]
    {
        std::string text;
        for (;;)
        {
            const bool finished = done.load();
            while (queue.Pop (text))
                seen.push_back (std::stoi (text));
            if (finished)
                return;
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < count; ++i)
        queue.Push (std::to_string (i));
    done.store (true);
    consumer.join();

    ASSERT_FALSE (seen.empty());
    EXPECT_EQ (seen.back(), count - 1);
    for (size_t i = 1; i < seen.size(); ++i)
        ASSERT_LT (seen[i - 1], seen[i]);
}
