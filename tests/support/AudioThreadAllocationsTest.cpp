/*
 * Checks that heap operations on a thread marked as the audio thread are counted, whichever
 * allocation call makes them, and that their stacks can be kept. Each check hands a body to one
 * helper, which clears the count, marks the calling thread while the body runs and returns the
 * count. The bodies pass their pointers through one volatile global, so bodies on two threads must
 * take turns.
 */
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/Sanitizers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

namespace
{
    // The inner scope lifts the mark before the count is read, so only the body's own work falls
    // under it.
    int64_t CountOnAudioThread (const std::function<void()>& body)
    {
        AudioThreadAllocations::Reset();
        {
            const AudioThreadAllocations::ScopedAudioThread audioThread;
            body();
        }
        return AudioThreadAllocations::Count();
    }

    // Opaque to the optimiser, so a malloc and free pair is not folded away.
    void* volatile sink = nullptr;

    // An alignment of 64 is above what plain operator new promises, so new and delete of this type
    // go through the aligned overloads.
    struct alignas (64) Aligned
    {
        float samples[16];
    };

    // The thread sanitizer's aligned_alloc runs no allocation hook: only its free is seen there.
#if defined(QUORVANE_THREAD_SANITIZER)
    constexpr int64_t alignedAllocSeen = 1;
#else
    constexpr int64_t alignedAllocSeen = 2;
#endif
}

// Also run under both sanitizers, whose allocator it watches through their hooks.
TEST (AudioThreadAllocations, SeesTheCAllocatorThatJuceBuffersUse)
{
    // Stops here when nothing is counted, because the checks that expect 0 would then pass without
    // proving anything.
    ASSERT_TRUE (AudioThreadAllocations::IsCounting());
    juce::MidiBuffer midi;
    juce::MidiBuffer grown;
    // Allocated outside the counted body. Forty note-ons of three bytes need at least 120 bytes,
    // so adding them must outgrow these 64.
    grown.ensureSize (64);
    juce::HeapBlock<float> block (16);
    struct Case { const char* name; std::function<void()> body; int64_t least; };
    // The last figure is a floor: realloc from null, realloc to 4000 bytes and free make 3.
    const Case cases[] = {
        { "malloc and free", [] { sink = std::malloc (40); std::free (sink); }, 2 },
        { "calloc", [] { sink = std::calloc (4, 10); std::free (sink); }, 2 },
        { "realloc", [] { sink = std::realloc (nullptr, 10); sink = std::realloc (sink, 4000); std::free (sink); }, 3 },
        { "aligned_alloc", [] { sink = std::aligned_alloc (64, 128); std::free (sink); }, alignedAllocSeen },
        { "aligned operator new", [] { auto* p = new Aligned; sink = p; delete p; }, 2 },
        { "a MidiBuffer's first event", [&] { midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0); }, 1 },
        { "a MidiBuffer growing past its size", [&] { for (int i = 0; i < 40; ++i) grown.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), i); }, 1 },
        { "a HeapBlock growing", [&] { block.realloc (1 << 16); }, 1 },
        { "operator new and delete", [] { auto* p = new int (3); sink = p; delete p; }, 2 },
    };
    for (const auto& c : cases)
        EXPECT_GE (CountOnAudioThread (c.body), c.least) << c.name;

    EXPECT_EQ (CountOnAudioThread ([] { std::free (nullptr); }), 0);
    // Only the marked thread counts: another thread allocating meanwhile does not.
    std::atomic<int> step { 0 };
    // Started before the count begins, since making a thread allocates. Step 1 says the marked
    // body is running and step 2 that the other thread has allocated and freed, so both fall
    // inside the marked span.
    std::thread other ([&] {
        while (step.load() == 0)
            std::this_thread::yield();
        sink = std::malloc (8);
        std::free (sink);
        step.store (2);
    });
    EXPECT_EQ (CountOnAudioThread ([&] {
        step.store (1);
        while (step.load() != 2)
            std::this_thread::yield();
    }), 0);
    other.join();
}

TEST (AudioThreadAllocations, KeepsTheStacksOfTheOperationsItCounts)
{
    if (! AudioThreadAllocations::CaptureStacks())
        GTEST_SKIP() << "no stacks under a sanitizer";
    // Exactly two operations, so a stack numbered 2 must exist and one numbered 3 must not.
    EXPECT_EQ (CountOnAudioThread ([] { sink = std::malloc (24); std::free (sink); }), 2);
    const auto stacks = AudioThreadAllocations::CapturedStacks();
    EXPECT_NE (stacks.find ("heap operation 2:"), std::string::npos) << stacks;
    EXPECT_EQ (stacks.find ("heap operation 3:"), std::string::npos) << stacks;

    AudioThreadAllocations::Reset();
    EXPECT_TRUE (AudioThreadAllocations::CapturedStacks().empty());
}
