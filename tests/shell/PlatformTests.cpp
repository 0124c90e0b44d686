/*
 * Checks the platform object's observer list and fixed answers, and that the counter registry
 * counts a repeated request once and can be emptied.
 */
#include "shell/platform/LinuxPlatform.h"
#include "shell/platform/PerformanceCounterRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
    struct Observer : PlatformObserver {};
}

TEST (LinuxPlatform, KeepsEachObserverOnce)
{
    LinuxPlatform platform;
    Observer a, b;
    platform.AddObserver (&a);
    // The same pointer added again must not count, so three adds leave two observers.
    platform.AddObserver (&a);
    platform.AddObserver (&b);
    EXPECT_EQ (platform.GetObservers().size(), 2u);

    Observer absent;
    platform.RemoveObserver (&absent);
    EXPECT_EQ (platform.GetObservers().size(), 2u);
    platform.RemoveObserver (&a);
    EXPECT_EQ (platform.GetObservers().size(), 1u);
    platform.ClearObservers();
    EXPECT_TRUE (platform.GetObservers().empty());
}

TEST (LinuxPlatform, AnswersItsFixedQuestions)
{
    LinuxPlatform platform;
    EXPECT_EQ (platform.GetName(), "Linux");
    EXPECT_TRUE (platform.HasRecordPermission());
    EXPECT_TRUE (platform.IsMessageThread());

    // Starts true so that only an answer of false from the other thread passes; the join orders
    // that write before the read below.
    bool onOtherThread = true;
    std::thread other ([&] { onOtherThread = platform.IsMessageThread(); });
    other.join();
    EXPECT_FALSE (onOtherThread);

    const auto wallClock = std::chrono::duration_cast<std::chrono::milliseconds> (
                               std::chrono::system_clock::now().time_since_epoch()).count();
    // The two clocks are read one after the other, so up to a second between them is allowed.
    EXPECT_NEAR ((double) platform.GetMilliseconds(), (double) wallClock, 1000.0);
}

TEST (PerformanceCounterRegistry, IsEmptiedOnClear)
{
    PerformanceCounterRegistry::Get (1, "unused");
    PerformanceCounterRegistry::Get (1, "unused");
    // The registry is shared through static calls, so a count of 1 also needs it to be empty when
    // the test starts.
    EXPECT_EQ (PerformanceCounterRegistry::Size(), 1u);
    PerformanceCounterRegistry::Clear();
    EXPECT_EQ (PerformanceCounterRegistry::Size(), 0u);
}
