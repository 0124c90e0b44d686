/*
 * Drives the plain-function handle interface around a tracker engine, with a scripted engine put
 * in through CreateTrackerEngineWith so that the expected notes are known beforehand. Samples go
 * in through ProcessTrackerEngine, and frames come back through a callback that receives a context
 * pointer. Samples left over from one call stay with the handle until a later call completes a hop
 * of 128 or a reset drops them, so the calls on one handle depend on their order.
 */
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/live/TrackerEngineHandle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace
{
    // Ignores kind and rate. Script entries give first hop, last hop and pitch, both hops counted
    // from 0 and included, so the second note sounds in hops 2 and 3 only.
    std::unique_ptr<live::TrackerEngine> BuildScripted (int, double)
    {
        return std::make_unique<ScriptedTrackerEngine> (std::vector<ScriptedNote> { { 0, 1000, 64.2f },
                                                                                    { 2, 3, 40.0f } });
    }

    struct Delivered
    {
        std::vector<TrackerFrame> frames;

        static void Collect (void* context, const TrackerFrame* frame)
        {
            static_cast<Delivered*> (context)->frames.push_back (*frame);
        }
    };

    // Owns the handle and destroys it in the destructor, which also runs when a failed ASSERT
    // leaves the test early. Copying it would destroy the same handle twice.
    struct Handle
    {
        TrackerEngineHandle* handle = live::CreateTrackerEngineWith (1, 44100.0, BuildScripted);
        ~Handle() { DestroyTrackerEngine (handle); }
        ScriptedTrackerEngine& Engine() const { return static_cast<ScriptedTrackerEngine&> (*handle->engine); }
    };
}

TEST (TrackerEngineHandleTest, OnlyTheTwoRatesAndTwoKindsGiveAnEngine)
{
    struct Case
    {
        int kind;
        double rate;
        bool engine;
    };
    // Rates must match exactly: 44100.0001 is refused although it is next to a good rate, and NaN
    // compares equal to nothing.
    const Case cases[] {
        { 1, 44100.0, true },
        { 0, 48000.0, true },
        { 1, 22050.0, false },
        { 0, 44100.0001, false },
        { 0, std::numeric_limits<double>::quiet_NaN(), false },
        { 1, std::numeric_limits<double>::infinity(), false },
        { 2, 44100.0, false },
        { -1, 48000.0, false },
    };
    for (const auto& c : cases)
    {
        auto* handle = live::CreateTrackerEngineWith (c.kind, c.rate, BuildScripted);
        EXPECT_EQ (handle != nullptr, c.engine) << "kind " << c.kind << " at " << c.rate;
        DestroyTrackerEngine (handle);
        if (! c.engine)
        {
            EXPECT_EQ (CreateTrackerEngine (c.kind, c.rate), nullptr) << "the library's own factory agrees";
        }
    }
}

TEST (TrackerEngineHandleTest, AnyExceptionWhileBuildingGivesNullAndLeaksNothing)
{
    // Each builder has already allocated an engine when it throws.
    const live::TrackerEngineBuilder builders[] {
        [] (int, double) -> std::unique_ptr<live::TrackerEngine> {
            // The local pointer frees this engine while the exception unwinds the builder.
            auto partial = BuildScripted (0, 0.0);
            throw std::invalid_argument ("Unsupported evidence rate");
        },
        [] (int, double) -> std::unique_ptr<live::TrackerEngine> {
            auto partial = BuildScripted (0, 0.0);
            throw std::bad_alloc();
        },
        [] (int, double) -> std::unique_ptr<live::TrackerEngine> {
            auto partial = BuildScripted (0, 0.0);
            throw std::runtime_error ("source model");
        },
        [] (int, double) -> std::unique_ptr<live::TrackerEngine> { throw 7; },
        [] (int, double) -> std::unique_ptr<live::TrackerEngine> { return nullptr; },
    };
    // The last two builders throw an int, which a handler for std::exception would miss, and
    // return null without throwing. Both have to end in a null handle as well.
    for (const auto builder : builders)
        EXPECT_EQ (live::CreateTrackerEngineWith (0, 48000.0, builder), nullptr);
}

TEST (TrackerEngineHandleTest, FramesFollowTheHopGridWhateverTheCallLengths)
{
    struct Call
    {
        size_t count;
        bool callback;
        bool resetFirst;
        size_t frames;
    };
    struct Case
    {
        const char* name;
        std::vector<Call> calls;
    };
    // A frame is due whenever 128 samples have gathered. 300 gives two and leaves 44, which 84
    // more complete; 1000 gives seven and leaves 104, which 24 complete. In the reset case the
    // first 100 samples are dropped, so 28 completes nothing and the following 100 does.
    const Case cases[] {
        { "one hop", { { 128, true, false, 1 }, { 128, true, false, 1 } } },
        { "300 then 84", { { 300, true, false, 2 }, { 84, true, false, 1 } } },
        { "1000 at once", { { 1000, true, false, 7 }, { 24, true, false, 1 } } },
        { "no callback still advances", { { 64, false, false, 0 }, { 64, true, false, 1 } } },
        { "count 0 calls nothing", { { 0, true, false, 0 }, { 127, true, false, 0 }, { 1, true, false, 1 } } },
        { "reset restarts the grid", { { 100, true, false, 0 }, { 28, true, true, 0 }, { 100, true, false, 1 } } },
    };
    for (const auto& c : cases)
    {
        Handle engine;
        const std::vector<float> samples (1000, 0.25f);
        for (size_t i = 0; i < c.calls.size(); ++i)
        {
            const auto& call = c.calls[i];
            if (call.resetFirst)
                ResetTrackerEngine (engine.handle);
            Delivered delivered;
            ProcessTrackerEngine (engine.handle, samples.data(), call.count,
                                  call.callback ? Delivered::Collect : nullptr, &delivered);
            EXPECT_EQ (delivered.frames.size(), call.frames) << c.name << ", call " << i;
        }
    }
}

TEST (TrackerEngineHandleTest, DeliveredFramesCarryHeaderKeysAndZeroedUnusedEntries)
{
    Handle engine;
    Delivered delivered;
    ProcessTrackerEngine (engine.handle, nullptr, 5 * 128, Delivered::Collect, &delivered);
    ASSERT_EQ (delivered.frames.size(), 5u);
    EXPECT_EQ (engine.Engine().LoudestSample(), 0.0f) << "null samples are silence";

    for (size_t hop = 0; hop < delivered.frames.size(); ++hop)
    {
        const auto& frame = delivered.frames[hop];
        // The header counts samples up to the end of the hop, so the first frame carries 128 and
        // not 0.
        EXPECT_EQ (frame.header, 128 * (hop + 1));
        const int32_t expected = hop == 2 || hop == 3 ? 2 : 1;
        ASSERT_EQ (frame.count, expected) << "hop " << hop;
        EXPECT_EQ (frame.notes[0].key, ScriptedTrackerEngine::KeyOf (0));
        EXPECT_FLOAT_EQ (frame.notes[0].pitch, 64.2f);
        EXPECT_NEAR (frame.notes[0].frequency, 440.0f * std::exp2 ((64.2f - 69.0f) / 12.0f), 1e-3f);
        // Hop 4 is the telling one: entry 1 held the second note one hop earlier and has to be
        // zero again.
        for (int32_t i = frame.count; i < TrackerFrame::kMaximumNotes; ++i)
        {
            EXPECT_EQ (frame.notes[i].key, 0u) << "hop " << hop << ", entry " << i;
            EXPECT_EQ (frame.notes[i].pitch, 0.0f);
            EXPECT_EQ (frame.notes[i].frequency, 0.0f);
        }
    }
}

TEST (TrackerEngineHandleTest, NullHandlesAreIgnored)
{
    Delivered delivered;
    const float samples[128] {};
    ProcessTrackerEngine (nullptr, samples, 128, Delivered::Collect, &delivered);
    ResetTrackerEngine (nullptr);
    DestroyTrackerEngine (nullptr);
    EXPECT_TRUE (delivered.frames.empty());
}

TEST (TrackerEngineHandleTest, ProcessAndResetAllocateNothing)
{
    Handle engine;
    const std::vector<float> samples (300, 0.1f);
    int frames = 0;
    // Counts through the context pointer instead of using Delivered, whose push_back would
    // allocate inside the measured scope.
    const auto count = [] (void* context, const TrackerFrame*) { ++*static_cast<int*> (context); };
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        ProcessTrackerEngine (engine.handle, samples.data(), samples.size(), count, &frames);
        ProcessTrackerEngine (engine.handle, nullptr, 84, nullptr, nullptr);
        ResetTrackerEngine (engine.handle);
        ProcessTrackerEngine (engine.handle, samples.data(), 128, count, &frames);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    // 300 samples deliver two frames and leave 44. The next 84 complete a third hop without a
    // callback, so it is not counted, and 128 after the reset add one.
    EXPECT_EQ (frames, 3);
}
