/*
 * Runs the decision tracker as a whole: input is split at hops of 128 samples, goes through a
 * stage chain and the analysis rings, and yields one frame per completed hop through a callback.
 * Most tests use a scripted chain, so the notes are known in advance; the last one drives a real
 * chain through the public handle functions. Together they hold the tracker to rules a caller
 * relies on: results do not depend on how the input is cut up, Reset equals a new engine, calls
 * from inside the callback have no effect, and processing allocates no memory.
 */
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/pluck/PluckedString.h"
#include "tests/support/tracker_engine/RecordingStageChain.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tracker_engine/decision/DecisionTracker.h"
#include "tracker_engine/live/TrackerEngineHandle.h"
#include "tracker_engine/stages/neighbors/NeighborsStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    // The callback is a plain function with a context pointer, so the log passes itself as that
    // context. Each frame is copied out during the call; push_back may allocate, which is why
    // tests that count allocations reserve first.
    struct FrameLog
    {
        std::vector<TrackerFrame> frames;

        static void Take (void* log, const TrackerFrame* frame)
        {
            static_cast<FrameLog*> (log)->frames.push_back (*frame);
        }
    };

    // When chain is given, it holds a plain pointer to the recording chain by the time the
    // constructor returns. The pointer owns nothing, so it is used only while the tracker lives.
    std::unique_ptr<decision73::Tracker> ScriptedKind1 (int rate, std::vector<ScriptedNote> script,
                                                        RecordingStageChain** chain = nullptr)
    {
        return std::make_unique<decision73::Tracker> (rate, agreement57::kBuiltInConfiguration, 8,
                                                      RecordingStageChain::Builder (std::move (script), chain));
    }

    // Kind 1 around the stage chain of kind 0, until the library's own chain is part of this build.
    std::unique_ptr<live::TrackerEngine> BuildKind1OnKindZeroChain (int, double rate)
    {
        // The kind number is ignored. The tracker takes a whole-number rate, while the chain
        // receives its rate as a double through the builder.
        auto tracker = std::make_unique<decision73::Tracker> (
            static_cast<int32_t> (rate), agreement57::kBuiltInConfiguration, 8,
            [] (double chainRate) { return neighbors::Create (3, std::string(), chainRate); });
        tracker->SetReportedFrame (8);
        return tracker;
    }

    // The first eighth stays silent, so the pluck is a real onset within the stream. The extra 77
    // samples leave a part hop at the end: at 44100 Hz the 44177 samples make 345 hops and 17
    // samples over.
    std::vector<float> PluckedTone (int rate, double pitch, double seconds)
    {
        PluckedString string (rate);
        string.Pluck (pitch, 0.8f, {}, 7);
        std::vector<float> samples (static_cast<size_t> (seconds * rate) + 77);
        for (size_t i = samples.size() / 8; i < samples.size(); ++i)
            samples[i] = string.Next();
        return samples;
    }

    // The last call is shortened to what is left. chunk must be above zero, or the loop would not
    // advance.
    std::vector<TrackerFrame> RunHandle (TrackerEngineHandle* handle, const std::vector<float>& samples, size_t chunk)
    {
        FrameLog log;
        log.frames.reserve (samples.size() / live::kHopLength + 1);
        for (size_t done = 0; done < samples.size(); done += chunk)
            ProcessTrackerEngine (handle, samples.data() + done, std::min (chunk, samples.size() - done), &FrameLog::Take,
                                  &log);
        return log.frames;
    }
}

TEST (DecisionTrackerTest, RunsSplitAtHopsAndEveryHopReportsFrameEight)
{
    RecordingStageChain* chain = nullptr;
    auto tracker = ScriptedKind1 (44100, { { 1, 2, 64.0f } }, &chain);
    ASSERT_NE (chain, nullptr);
    FrameLog log;
    tracker->Process (nullptr, 100, &FrameLog::Take, &log);
    EXPECT_EQ (tracker->HopPosition(), 100u);
    // Taken after the first 100 samples, so the sizes checked next belong to the second call
    // alone.
    const auto mark = chain->Calls();
    tracker->Process (nullptr, 300, &FrameLog::Take, &log);
    // The hop already holds 100 samples, so 28 complete it, two full hops follow, and 16 start the
    // next one: 28 + 128 + 128 + 16 = 300.
    EXPECT_EQ (chain->CallSizesSince (mark), (std::vector<size_t> { 28, 128, 128, 16 }));
    EXPECT_EQ (tracker->HopPosition(), 16u);
    ASSERT_EQ (log.frames.size(), 3u);

    // 16 + 111 = 127, one short of a hop, so no frame may appear yet.
    tracker->Process (nullptr, 111, &FrameLog::Take, &log);
    EXPECT_EQ (log.frames.size(), 3u);
    tracker->Process (nullptr, 1, &FrameLog::Take, &log);
    EXPECT_EQ (log.frames.size(), 4u) << "one sample at 127 completes a hop";
    EXPECT_EQ (tracker->HopPosition(), 0u);
    tracker->Process (nullptr, 0, &FrameLog::Take, &log);
    EXPECT_EQ (log.frames.size(), 4u);

    for (size_t hop = 0; hop < log.frames.size(); ++hop)
    {
        // The header is the sample count at the end of the hop: 128, 256, 384 and so on,
        // regardless of how the calls were cut.
        EXPECT_EQ (log.frames[hop].header, 128 * (hop + 1));
        EXPECT_LE (log.frames[hop].count, 6);
    }
    EXPECT_EQ (log.frames[0].count, 0) << "a hop without notes is reported too";
}

TEST (DecisionTrackerTest, WithNothingSuppressedFrameEightIsTheEvidenceFrame)
{
    const std::vector<ScriptedNote> script { { 0, 30, 52.0f }, { 4, 20, 64.3f }, { 10, 12, 71.0f } };
    std::vector<float> input (40 * 128);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.3f * std::sin (0.07f * static_cast<float> (i));

    auto tracker = ScriptedKind1 (48000, script);
    agreement57::Tracker evidence (48000, agreement57::kBuiltInConfiguration, RecordingStageChain::Builder (script));
    // Runs of 300 samples do not line up with hops; 40 * 128 = 5120 samples still have to give
    // exactly 40 frames.
    const auto decided = StageInvariants::Run (*tracker, input.data(), input.size(), 300);
    const auto alone = StageInvariants::Run (evidence, input.data(), input.size(), 300);
    ASSERT_EQ (decided.size(), 40u);
    EXPECT_TRUE (StageInvariants::SameFrames (alone, decided));
}

TEST (DecisionTrackerTest, TheRingsHoldTheInputAndWrap)
{
    auto tracker = ScriptedKind1 (44100, {});
    // These are references into the tracker's own state, so later checks see what each Process or
    // Reset did without fetching them again.
    const auto& core = tracker->State().analysis.core;
    const auto& shortRing = core.ringAnalysis.shortAnalysis.shortSampleRing;
    const auto& ringA = core.ringAnalysis.longSampleRingA;
    const auto& ringB = core.longSampleRingB;

    // The ramp repeats after 4000 samples, which divides neither 8192 nor 32768, so an overwritten
    // slot changes its value: sample 0 is 0, sample 8192 is 192 / 4000 = 0.048 and sample 32768 is
    // 768 / 4000 = 0.192.
    std::vector<float> ramp (32768 + 10);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float> (i % 4000) / 4000.0f;
    tracker->Process (ramp.data(), 8192, nullptr, nullptr);
    EXPECT_EQ (shortRing.At (100), ramp[100]);
    tracker->Process (ramp.data() + 8192, 1, nullptr, nullptr);
    EXPECT_EQ (shortRing.samples[0], ramp[8192]) << "sample 8192 overwrites sample 0";
    EXPECT_EQ (ringA.samples[0], ramp[0]);
    tracker->Process (ramp.data() + 8193, ramp.size() - 8193, nullptr, nullptr);
    EXPECT_EQ (ringA.samples[0], ramp[32768]);
    // The long rings hold 32768 samples, and the input is ten longer. Slots 0 to 9 therefore
    // belong to the second pass, while slot 10 still holds sample 10 of the first.
    EXPECT_EQ (ringB.samples[9], ramp[32777]);
    EXPECT_EQ (ringB.samples[10], ramp[10]);
    EXPECT_EQ (shortRing.written, ramp.size());
    EXPECT_EQ (ringA.written, ramp.size());
    EXPECT_EQ (ringB.written, ramp.size());

    // A null input counts as silence: it must overwrite old samples with zeros and move the
    // counters on, so that positions in the rings stay in step with the stream clock.
    tracker->Process (nullptr, 256, nullptr, nullptr);
    for (const uint64_t count : { shortRing.written, ringA.written, ringB.written })
        EXPECT_EQ (count, ramp.size() + 256);
    for (uint64_t n = ramp.size(); n < ramp.size() + 256; ++n)
        ASSERT_TRUE (shortRing.At (n) == 0.0f && ringA.At (n) == 0.0f && ringB.At (n) == 0.0f) << n;

    // Values that are not finite are stored as 0, and 40 is limited to 16. One NaN left in a ring
    // would spread through each sum that reads it.
    const float bad[] { std::nanf (""), INFINITY, -INFINITY, 40.0f };
    tracker->Process (bad, 4, nullptr, nullptr);
    const uint64_t at = ringB.written - 4;
    EXPECT_EQ (ringB.At (at), 0.0f);
    EXPECT_EQ (ringB.At (at + 1), 0.0f);
    EXPECT_EQ (ringB.At (at + 3), 16.0f) << "kept as every analyser keeps its input";

    tracker->Reset();
    EXPECT_EQ (tracker->HopPosition(), 0u);
    EXPECT_EQ (ringB.written, 0u);
    EXPECT_EQ (shortRing.written, 0u);
    EXPECT_EQ (ringA.At (at + 3), 0.0f);
    EXPECT_EQ (core.harmonicKernels.cacheGeneration, 2);
}

TEST (DecisionTrackerTest, WholeChainInvariants)
{
    StageInvariants::Setup setup;
    setup.build = [] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
        // A lambda that captured the unique_ptr directly could not be copied, so the engine sits
        // behind a shared_ptr. The builder moves it out, so it can supply the engine once; a
        // second call would return null.
        auto held = std::make_shared<std::unique_ptr<live::TrackerEngine>> (std::move (inner));
        return std::make_unique<decision73::Tracker> (44100, agreement57::kBuiltInConfiguration, 8,
                                                      [held] (double) { return std::move (*held); });
    };
    setup.script = { { 0, 40, 40.0f }, { 3, 9, 52.2f }, { 5, 30, 64.0f }, { 6, 6, 67.0f } };
    setup.input.resize (48 * 128);
    // The sine fades from 0.4 to about 0.12 over the 6144 samples, so the level falls throughout
    // the run.
    for (size_t i = 0; i < setup.input.size(); ++i)
        setup.input[i] = 0.4f * std::sin (0.031f * static_cast<float> (i)) * std::exp (-0.0002f * static_cast<float> (i));
    StageInvariants::CheckAll (setup);
}

TEST (DecisionTrackerTest, CallsFromInsideTheClientCallbackAreRefused)
{
#ifdef NDEBUG
    // Builds with NDEBUG ignore the nested calls, other builds stop the program, so each kind of
    // build gets its own check.
    struct Client
    {
        decision73::Tracker* tracker;
        int frames = 0;

        static void Take (void* context, const TrackerFrame*)
        {
            auto& client = *static_cast<Client*> (context);
            ++client.frames;
            client.tracker->Process (nullptr, 128, &Client::Take, context);
            client.tracker->Reset();
        }
    };
    auto tracker = ScriptedKind1 (44100, {});
    Client client { tracker.get() };
    tracker->Process (nullptr, 300, &Client::Take, &client);
    // 300 samples are two hops and 44 left over. A nested Process that ran would add frames and
    // samples, and a nested Reset would set the ring counter back, so the exact 2, 44 and 300 show
    // that neither had an effect.
    EXPECT_EQ (client.frames, 2);
    EXPECT_EQ (tracker->HopPosition(), 44u);
    EXPECT_EQ (tracker->State().analysis.core.longSampleRingB.written, 300u);
#else
    // EXPECT_DEATH runs the block in a separate process and matches the text against its error
    // output, so the test itself carries on.
    EXPECT_DEATH (
        {
            auto tracker = ScriptedKind1 (44100, {});
            tracker->Process (
                nullptr, 128,
                [] (void* context, const TrackerFrame*) { static_cast<decision73::Tracker*> (context)->Reset(); },
                tracker.get());
        },
        "client callback");
#endif
}

TEST (DecisionTrackerTest, KindOneOnSilenceAndAPluckedToneAtBothRates)
{
    for (int rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        const auto tone = PluckedTone (rate, 45.0, 1.0);
        auto* handle = live::CreateTrackerEngineWith (1, rate, BuildKind1OnKindZeroChain);
        ASSERT_NE (handle, nullptr);

        FrameLog silenceLog, pluckedLog;
        // 200 places are ample for the 78 frames that follow, so the log does not allocate while
        // allocations are counted.
        silenceLog.frames.reserve (200);
        pluckedLog.frames.reserve (tone.size() / 128 + 1);
        AudioThreadAllocations::Reset();
        {
            // The guard covers Process and Reset alone; creating the engine and reserving the logs
            // lie outside it and may allocate.
            const AudioThreadAllocations::ScopedAudioThread audioThread;
            ProcessTrackerEngine (handle, nullptr, 0, nullptr, nullptr);
            for (int i = 0; i < 10; ++i)
                ProcessTrackerEngine (handle, nullptr, 1000, &FrameLog::Take, &silenceLog);
            // 10000 samples are 78 hops and 16 samples, so Reset comes in the middle of a hop and
            // has to drop that remainder too.
            ResetTrackerEngine (handle);
            for (size_t done = 0; done < tone.size(); done += 333)
                ProcessTrackerEngine (handle, tone.data() + done, std::min<size_t> (333, tone.size() - done),
                                      &FrameLog::Take, &pluckedLog);
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << "no allocation in Process or Reset";
        const auto& silence = silenceLog.frames;
        const auto& plucked = pluckedLog.frames;

        ASSERT_EQ (silence.size(), 10000u / 128);
        for (const auto& frame : silence)
            EXPECT_EQ (frame.count, 0);
        ASSERT_EQ (plucked.size(), tone.size() / 128);
        for (size_t hop = 0; hop < plucked.size(); ++hop)
        {
            ASSERT_EQ (plucked[hop].header, 128 * (hop + 1)) << "the clock restarted with the reset";
            ASSERT_LE (plucked[hop].count, 6);
        }

        // The new engine gets the tone in runs of 1000, the reset one got it in runs of 333, so
        // equal frames also show that the cut does not matter.
        auto* fresh = live::CreateTrackerEngineWith (1, rate, BuildKind1OnKindZeroChain);
        EXPECT_TRUE (StageInvariants::SameFrames (RunHandle (fresh, tone, 1000), plucked))
            << "Reset then B equals a fresh engine on B";
        DestroyTrackerEngine (fresh);
        DestroyTrackerEngine (handle);
    }
}
