/*
 * Runs a stage over the same input in different ways and compares the frames it reports. Build
 * puts a scripted engine inside a new stage, Run feeds the samples in chunks and collects copies
 * of the frames, and SameFrames compares two runs. Checks build their own stages, so no state
 * passes from one check to the next, and what reached the inner engine is read through a pointer
 * kept beside the stage.
 */
#include "tests/support/tracker_engine/StageInvariants.h"

#include "tests/support/AudioThreadAllocations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace StageInvariants
{
    namespace
    {
        struct Built
        {
            std::unique_ptr<live::TrackerEngine> stage;
            // Owned by the stage, so valid while the stage lives. A factory that ignores its inner
            // engine leaves this dangling, hence it is read only when wrapsInner is true.
            ScriptedTrackerEngine* inner = nullptr;
        };

        Built Build (const Setup& setup)
        {
            auto inner = std::make_unique<ScriptedTrackerEngine> (setup.script);
            Built built;
            // Taken before the move, after which the local pointer is null.
            built.inner = inner.get();
            built.stage = setup.build (std::move (inner));
            return built;
        }

        // Collects frames into room reserved beforehand, so that collecting takes nothing from the heap.
        struct Collector
        {
            explicit Collector (size_t room) { frames.reserve (room); }

            static void Take (void* context, const TrackerFrame* frame)
            {
                auto& frames = static_cast<Collector*> (context)->frames;
                // Slots past the count stay cleared here, so leftovers such as the scripted
                // engine's marker keys do not reach the comparison.
                TrackerFrame copy {};
                copy.header = frame->header;
                copy.count = frame->count;
                for (int32_t i = 0; i < frame->count && i < TrackerFrame::kMaximumNotes; ++i)
                    copy.notes[i] = frame->notes[i];
                // A frame beyond the reserved room is dropped, since growing the vector would
                // allocate; too many frames then show up as a full collector.
                if (frames.size() < frames.capacity())
                    frames.push_back (copy);
            }

            std::vector<TrackerFrame> frames;
        };

        std::vector<TrackerFrame> RunAll (const Setup& setup, size_t chunk)
        {
            auto built = Build (setup);
            return Run (*built.stage, setup.input.data(), setup.input.size(), chunk);
        }
    }

    std::vector<TrackerFrame> Run (live::TrackerEngine& engine, const float* samples, size_t count, size_t chunk)
    {
        // The extra place is for a run that starts in mid-hop: 300 samples from position 100
        // complete 3 frames, while 300 / 128 is 2.
        Collector collector (count / live::kHopLength + 1);
        // chunk must be above 0, or the loop never advances.
        for (size_t done = 0; done < count; done += chunk)
            engine.Process (samples == nullptr ? nullptr : samples + done, std::min (chunk, count - done),
                            &Collector::Take, &collector);
        // A member is not moved implicitly on return, so without std::move the frames would be
        // copied.
        return std::move (collector.frames);
    }

    testing::AssertionResult SameFrames (const std::vector<TrackerFrame>& expected,
                                         const std::vector<TrackerFrame>& actual)
    {
        if (expected.size() != actual.size())
            return testing::AssertionFailure() << expected.size() << " frames expected, " << actual.size() << " seen";
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const auto& a = expected[i];
            const auto& b = actual[i];
            // The clamp keeps the comparison inside the notes array when a stage reports a wild
            // count. Comparing bytes tells 0.0 from -0.0 and takes identical NaNs as equal.
            if (a.header != b.header || a.count != b.count
                || std::memcmp (a.notes, b.notes, sizeof (TrackerNote) * static_cast<size_t> (std::clamp (a.count, 0, 6)))
                       != 0)
                return testing::AssertionFailure()
                       << "frame " << i << " differs: time " << a.header << " / " << b.header << ", count " << a.count
                       << " / " << b.count;
        }
        return testing::AssertionSuccess();
    }

    void CheckSplitsAndTimes (const Setup& setup)
    {
        // One call with the whole input is the reference for the split runs.
        const auto whole = RunAll (setup, setup.input.size());
        ASSERT_EQ (whole.size(), setup.input.size() / live::kHopLength);
        for (size_t k = 0; k < whole.size(); ++k)
            EXPECT_EQ (whole[k].header, live::kHopLength * (k + 1)) << "frame " << k;
        for (const size_t chunk : { 1, 37, 128, 300, 1000 })
            EXPECT_TRUE (SameFrames (whole, RunAll (setup, chunk))) << "calls of " << chunk << " samples";
    }

    void CheckSpans (const Setup& setup)
    {
        // The steps below use 100 + 300 + 111 + 1 = 512 samples.
        ASSERT_GE (setup.input.size(), 512u);
        auto built = Build (setup);
        auto& stage = *built.stage;
        const float* input = setup.input.data();

        Collector collector (8);
        stage.Process (input, 0, &Collector::Take, &collector);
        stage.Process (nullptr, 0, &Collector::Take, &collector);
        EXPECT_TRUE (collector.frames.empty());
        if (setup.wrapsInner)
        {
            EXPECT_EQ (built.inner->Calls(), 0u) << "a call of 0 samples reached the inner engine";
        }
        // Leaves the stage at hop position 100 with no frame due.
        EXPECT_TRUE (Run (stage, input, 100, 100).empty());

        // The count before the call, so that the sizes read back belong to the next call alone.
        const uint64_t mark = setup.wrapsInner ? built.inner->Calls() : 0;
        const auto frames = Run (stage, input + 100, 300, 300);
        EXPECT_EQ (frames.size(), 3u);
        if (setup.wrapsInner)
        {
            // 28 samples finish the open hop, two whole hops follow and 16 are left over.
            EXPECT_EQ (built.inner->CallSizesSince (mark), (std::vector<size_t> { 28, 128, 128, 16 }));
        }

        // 16 + 111 = 127, one sample short of a hop, so the single sample after it must complete
        // the frame.
        EXPECT_TRUE (Run (stage, input + 400, 111, 111).empty()) << "the hop position did not end at 16";
        EXPECT_EQ (Run (stage, input + 511, 1, 1).size(), 1u);
    }

    void CheckResetMidHop (const Setup& setup)
    {
        auto used = Build (setup);
        // The 37 puts the reset inside a hop when half the input is a whole number of hops: 1024
        // samples give 549 = 4 · 128 + 37.
        const size_t partial = setup.input.size() / 2 + 37;
        Run (*used.stage, setup.input.data(), partial, 300);
        used.stage->Reset();
        if (setup.wrapsInner)
        {
            EXPECT_EQ (used.inner->Resets(), 1);
        }
        EXPECT_TRUE (SameFrames (RunAll (setup, 300), Run (*used.stage, setup.input.data(), setup.input.size(), 300)));
    }

    void CheckNullCallback (const Setup& setup)
    {
        // With 1024 samples the halves part at 517, five samples into a hop, so the callback's
        // absence must not disturb a partly filled hop either.
        const size_t half = setup.input.size() / 2 + 5;
        const float* rest = setup.input.data() + half;
        const size_t restCount = setup.input.size() - half;

        auto heard = Build (setup);
        Run (*heard.stage, setup.input.data(), half, 300);
        // The second half alone is compared, as the stage without a callback has no frames to show
        // for the first.
        const auto expected = Run (*heard.stage, rest, restCount, 300);

        auto unheard = Build (setup);
        for (size_t done = 0; done < half; done += 300)
            unheard.stage->Process (setup.input.data() + done, std::min<size_t> (300, half - done), nullptr, nullptr);
        EXPECT_TRUE (SameFrames (expected, Run (*unheard.stage, rest, restCount, 300)));
    }

    void CheckSilenceAndNonFinite (const Setup& setup)
    {
        const std::vector<float> zeros (setup.input.size(), 0.0f);
        auto silent = Build (setup);
        // The reference run reads real zeros and the other null, both in calls of 300 samples.
        EXPECT_TRUE (SameFrames (RunAll ({ setup.build, setup.script, zeros, setup.wrapsInner }, 300),
                                 Run (*silent.stage, nullptr, zeros.size(), 300)))
            << "null samples differ from zeros";

        auto withBadSamples = setup.input;
        auto withZeros = setup.input;
        const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() };
        // 97 shares no factor with the hop length, so the bad samples move through the hop:
        // positions 0, 97, 66, 35 and so on.
        for (size_t i = 0; i < withBadSamples.size(); i += 97)
        {
            withBadSamples[i] = bad[(i / 97) % 3];
            withZeros[i] = 0.0f;
        }
        EXPECT_TRUE (SameFrames (RunAll ({ setup.build, setup.script, withZeros, setup.wrapsInner }, 300),
                                 RunAll ({ setup.build, setup.script, withBadSamples, setup.wrapsInner }, 300)))
            << "NaN and infinities do not read as zeros";
    }

    void CheckNoAllocation (const Setup& setup)
    {
        auto built = Build (setup);
        // Room for the two passes that collect; the null pass between them has no callback.
        Collector collector (2 * (setup.input.size() / live::kHopLength + 1));
        // Cleared after the stage and collector are built, so their own allocations do not count.
        AudioThreadAllocations::Reset();
        {
            // The inner block ends the audio-thread scope before the count is read.
            const AudioThreadAllocations::ScopedAudioThread audioThread;
            for (size_t done = 0; done < setup.input.size(); done += 300)
                built.stage->Process (setup.input.data() + done, std::min<size_t> (300, setup.input.size() - done),
                                      &Collector::Take, &collector);
            built.stage->Reset();
            built.stage->Process (nullptr, setup.input.size(), nullptr, nullptr);
            // Run again after the reset and the silence, so that returning from them to sound is
            // covered too.
            built.stage->Process (setup.input.data(), setup.input.size(), &Collector::Take, &collector);
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    }

    // The braces end a trace before the next check starts, so a failure names its own check. A
    // failed ASSERT leaves just the check it is in, and the others still run.
    void CheckAll (const Setup& setup)
    {
        {
            SCOPED_TRACE ("split calls and frame times");
            CheckSplitsAndTimes (setup);
        }
        {
            SCOPED_TRACE ("spans");
            CheckSpans (setup);
        }
        {
            SCOPED_TRACE ("reset in mid-hop");
            CheckResetMidHop (setup);
        }
        {
            SCOPED_TRACE ("null callback");
            CheckNullCallback (setup);
        }
        {
            SCOPED_TRACE ("silence and non-finite samples");
            CheckSilenceAndNonFinite (setup);
        }
        {
            SCOPED_TRACE ("allocation");
            CheckNoAllocation (setup);
        }
    }
}
