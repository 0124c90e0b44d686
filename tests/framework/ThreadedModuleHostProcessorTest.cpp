#include "modules/framework/SkelmorModule.h"
#include "modules/framework/ThreadedModuleHostProcessor.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/ChangeSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
    struct LoopRecord
    {
        std::mutex lock;
        std::string threadName;
        std::atomic<int> starts { 0 };
        std::atomic<bool> loopReturned { false };
        std::atomic<bool> destroyedAfterLoop { false };
        std::atomic<bool> ignoreFlag { false };
        // Holds a loop that has seen the cleared flag for a while before it returns; lingering says it is held.
        std::atomic<bool> linger { false };
        std::atomic<bool> lingering { false };
        // The loop has seen its run flag cleared (while told to ignore it).
        std::atomic<bool> sawFlagCleared { false };
        std::atomic<int> prepares { 0 };
        std::atomic<int> loopsRunning { 0 };
        std::atomic<int> mostLoopsAtOnce { 0 };
        // Told of every start, every lingering and every return of a loop.
        ChangeSignal changed;
    };

    class LoopModule : public SkelmorModule
    {
    public:
        LoopModule (ModuleAPI& moduleApi, LoopRecord& loopRecord) : SkelmorModule (moduleApi), record (loopRecord) {}
        ~LoopModule() override { record.destroyedAfterLoop = record.loopReturned.load(); }

        bool RunThread (const std::atomic<bool>& running) override
        {
            {
                const std::lock_guard<std::mutex> guard (record.lock);
                record.threadName = juce::Thread::getCurrentThread()->getThreadName().toStdString();
            }
            const int now = ++record.loopsRunning;
            for (int most = record.mostLoopsAtOnce.load(); now > most && ! record.mostLoopsAtOnce.compare_exchange_weak (most, now);)
            {
            }
            ++record.starts;
            record.changed.Notify();
            // A module's loop looks at its run flag now and then.
            while (running.load() || record.ignoreFlag.load())
            {
                if (! running.load() && ! record.sawFlagCleared.exchange (true))
                    record.changed.Notify();
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            record.lingering = record.linger.load();
            record.changed.Notify();
            while (record.linger.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            --record.loopsRunning;
            record.loopReturned = true;
            record.changed.Notify();
            return true;
        }

        void Prepare (bool, int32_t, int32_t) override
        {
            ++record.prepares;
            record.changed.Notify();
        }

        LoopRecord& record;
    };

    class LoopProcessor : public ThreadedModuleHostProcessor
    {
    public:
        LoopProcessor (FakeModuleAPI& mother, LoopRecord* record)
            : ThreadedModuleHostProcessor (mother, "Neural", "Neural", 9)
        {
            if (record != nullptr)
                module = new LoopModule (moduleApi, *record);
        }
    };

    bool WaitFor (LoopRecord& record, const std::function<bool()>& condition)
    {
        return record.changed.WaitUntil (condition);
    }

    std::string NameOf (LoopRecord& record)
    {
        const std::lock_guard<std::mutex> guard (record.lock);
        return record.threadName;
    }
}

// The worker names count processors from the first one made in the process, so this test comes first.
TEST (ThreadedModuleProcessor, WorkersAreNumberedFromOneWhetherOrNotEarlierOnesStillExist)
{
    FakeModuleAPI mother;
    LoopRecord first;
    {
        LoopProcessor processor (mother, &first);
        processor.PrepareModule (48000, 128);
        ASSERT_TRUE (WaitFor (first, [&] { return first.starts.load() == 1; }));
    }
    LoopRecord second;
    LoopProcessor processor (mother, &second);
    processor.PrepareModule (48000, 128);
    ASSERT_TRUE (WaitFor (second, [&] { return second.starts.load() == 1; }));

    EXPECT_EQ (NameOf (first), "worker1");
    EXPECT_EQ (NameOf (second), "worker2");
}

TEST (ThreadedModuleProcessor, WithoutAModuleNoThreadStarts)
{
    FakeModuleAPI mother;
    LoopProcessor processor (mother, nullptr);
    processor.PrepareModule (48000, 128);
    EXPECT_TRUE (processor.prepared.load());
}

TEST (ThreadedModuleProcessor, PreparingTwiceStartsTheThreadOnce)
{
    FakeModuleAPI mother;
    LoopRecord record;
    {
        LoopProcessor processor (mother, &record);
        processor.PrepareModule (44100, 128);
        ASSERT_TRUE (WaitFor (record, [&] { return record.starts.load() == 1; }));
        processor.PrepareModule (48000, 128);
    }
    // Every loop the processor started has returned by the end of its destructor.
    EXPECT_EQ (record.starts.load(), 1);
}

TEST (ThreadedModuleProcessor, ShutdownEndsTheLoopWithoutWaiting)
{
    FakeModuleAPI mother;
    LoopRecord record;
    LoopProcessor processor (mother, &record);
    processor.PrepareModule (48000, 128);
    ASSERT_TRUE (WaitFor (record, [&] { return record.starts.load() == 1; }));

    processor.Shutdown();
    EXPECT_TRUE (processor.GetModule()->stopped.load());
    EXPECT_TRUE (WaitFor (record, [&] { return record.loopReturned.load(); }));
}

TEST (ThreadedModuleProcessor, TheModuleIsDestroyedOnlyAfterItsLoopReturned)
{
    FakeModuleAPI mother;
    LoopRecord record;
    record.ignoreFlag = true;
    std::thread release;
    {
        LoopProcessor processor (mother, &record);
        processor.PrepareModule (48000, 128);
        ASSERT_TRUE (WaitFor (record, [&] { return record.starts.load() == 1; }));
        // The loop ignores the cleared run flag until the destructor has cleared it; the destructor has to wait it out.
        release = std::thread ([&record] {
            record.changed.WaitUntil ([&record] { return record.sawFlagCleared.load(); });
            record.ignoreFlag = false;
        });
    }
    release.join();
    EXPECT_TRUE (record.destroyedAfterLoop.load());
}

TEST (ThreadedModuleProcessor, PreparingRightAfterAShutdownLeavesOneWorkerRunning)
{
    FakeModuleAPI mother;
    LoopRecord record;
    {
        LoopProcessor processor (mother, &record);
        processor.PrepareModule (48000, 128);
        ASSERT_TRUE (WaitFor (record, [&] { return record.starts.load() == 1; }));

        // The old worker has taken its last look at the flag but not ended when the node is prepared again, and
        // ends a while into the preparation.
        record.linger = true;
        processor.Shutdown();
        ASSERT_TRUE (WaitFor (record, [&] { return record.lingering.load(); }));
        // It ends once the new preparation has reached the module, just before the worker is looked at.
        std::thread release ([&record] {
            record.changed.WaitUntil ([&record] { return record.prepares.load() == 2; });
            record.linger = false;
        });
        processor.PrepareModule (48000, 128);
        release.join();

        ASSERT_TRUE (WaitFor (record, [&] { return record.starts.load() == 2; }));
        EXPECT_EQ (record.loopsRunning.load(), 1);
    }
    // Every loop has returned by the end of the destructor: two ran, never at once.
    EXPECT_EQ (record.starts.load(), 2);
    EXPECT_EQ (record.mostLoopsAtOnce.load(), 1);
}
