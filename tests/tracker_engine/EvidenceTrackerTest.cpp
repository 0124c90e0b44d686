/*
 * Drives the whole tracker from raw samples, with a scripted stage chain in place of the real one,
 * and inspects the record left by each hop. Samples gather into hops of 128; each full hop runs
 * the chain and the evidence analysis and then reports through a callback. The base analysis must
 * outlive the chain, which is handed its address through a construction hook that is held
 * separately for each thread and put back after building. The tests cover that handover, cleanup
 * when building fails, hop counting, record contents, reset and destruction order, and the absence
 * of allocations while processing.
 */
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/RecordingStageChain.h"
#include "tracker_engine/evidence/EvidenceTracker.h"
#include "tracker_engine/evidence/UpperNoteCheck.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

using agreement57::EvidenceHop;
using agreement57::Tracker;

namespace
{
    // The pointer returned through chain belongs to the tracker and is valid only as long as the
    // tracker lives.
    std::unique_ptr<Tracker> MakeTracker (int32_t rate, std::vector<ScriptedNote> script = {}, RecordingStageChain** chain = nullptr,
                                          std::vector<std::string>* log = nullptr)
    {
        return std::make_unique<Tracker> (rate, agreement57::kBuiltInConfiguration,
                                          RecordingStageChain::Builder (std::move (script), chain, log));
    }

    // Feeds count samples of a signal (null: zeros) in pieces of the given length.
    void Feed (Tracker& tracker, const float* samples, size_t count, size_t piece, EvidenceHopRecorder& recorder)
    {
        // The last piece may be shorter: 1000 samples in pieces of 37 make 27 full pieces and one
        // of a single sample. A piece length of 0 would never advance.
        for (size_t first = 0; first < count; first += piece)
            tracker.Process (samples != nullptr ? samples + first : nullptr, std::min (piece, count - first),
                             EvidenceHopRecorder::Record, &recorder);
    }

    // Visible to the tests here but not from within GoogleTest's own templates, so comparisons go
    // inside EXPECT_TRUE rather than EXPECT_EQ.
    bool operator== (const live::TrackerConstructionHook& a, const live::TrackerConstructionHook& b)
    {
        return a.context == b.context && a.callback == b.callback;
    }
}

TEST (EvidenceTrackerTest, TheFrontEndCarriesTheConfigurationAndItsTables)
{
    const auto& c = agreement57::kBuiltInConfiguration;
    // Length and values are matched exactly, so any retuning of the configuration has to be
    // repeated here.
    EXPECT_EQ (std::size (c), 153u);
    EXPECT_EQ (c[0], -6.61564779f);
    EXPECT_EQ (c[1], -0.600324094f);
    EXPECT_EQ (c[26], 12.2425394f);
    EXPECT_EQ (c[28], 1.56996739f);
    EXPECT_EQ (c[29], 0.973878086f);
    EXPECT_EQ (c[56], -0.830995679f);

    struct Case
    {
        // MIDI 78 is about 740 Hz, so its seventh harmonic lies near 5180 Hz. That gets a bin at
        // 48 kHz but not at 44.1 kHz, where the same frequency sits higher in relation to the
        // rate.
        int32_t rate, lag, highestBinnedHarmonicOf78;
    };
    for (const auto t : { Case { 44100, 10, 6 }, Case { 48000, 11, 7 } })
    {
        const auto tracker = MakeTracker (t.rate);
        const auto& front = tracker->FrontEnd();
        EXPECT_TRUE (std::equal (front.configuration.begin(), front.configuration.end(), std::begin (c)));
        // The note model is the leading part of the configuration, in the same order.
        for (int32_t i = 0; i < agreement57::FftAnalyser::kModelValues; ++i)
            EXPECT_EQ (front.fft.NoteModel()[static_cast<size_t> (i)], c[i]);
        EXPECT_EQ (front.history.Lag(), t.lag);
        EXPECT_EQ (front.history.OnsetSpan(), 3);
        EXPECT_GT (front.history.HarmonicOf (78, t.highestBinnedHarmonicOf78).bin, 0);
        // Harmonics up to the eighth can be asked for; -1 says that one has no bin.
        for (int32_t h = t.highestBinnedHarmonicOf78 + 1; h <= 8; ++h)
            EXPECT_EQ (front.history.HarmonicOf (78, h).bin, -1) << t.rate << " harmonic " << h;
    }
}

TEST (EvidenceTrackerTest, TheChainSeesTheHookOnlyWhileItIsBuilt)
{
    // Only its address is used, as a context that can be told apart from the tracker's own.
    int marker = 0;
    const live::TrackerConstructionHook before { &marker, nullptr };
    // Starting from an empty and from a filled hook tells restoring the old value apart from
    // merely clearing it.
    for (const auto previous : { live::TrackerConstructionHook {}, before })
    {
        live::CurrentTrackerConstructionHook() = previous;
        RecordingStageChain* chain = nullptr;
        const auto tracker = MakeTracker (44100, {}, &chain);
        EXPECT_EQ (chain->CopiedHook().context, &tracker->Base());
        EXPECT_EQ (chain->CopiedHook().callback, &agreement57::UpperNoteCheck);
        EXPECT_TRUE (live::CurrentTrackerConstructionHook() == previous);
    }
    // The hook outlives the test, so it is emptied for whatever runs next on this thread.
    live::CurrentTrackerConstructionHook() = {};

    // Built outside a front end, a chain copies the empty pair.
    RecordingStageChain alone ({}, nullptr);
    EXPECT_TRUE (alone.CopiedHook() == live::TrackerConstructionHook {});
}

TEST (EvidenceTrackerTest, AFailingMemberLeavesNothingBehindAndTheHookRestored)
{
    int marker = 0;
    live::CurrentTrackerConstructionHook() = { &marker, nullptr };
    std::vector<std::string> log;
    // The allocation is picked by size, so this works only while the analysis is allocated on its
    // own with exactly this size.
    AudioThreadAllocations::FailNextAllocationOfSize (sizeof (agreement57::UpperEvidenceAnalysis));
    EXPECT_THROW (MakeTracker (48000, {}, nullptr, &log), std::bad_alloc);
    // Size 0 disarms the failure.
    AudioThreadAllocations::FailNextAllocationOfSize (0);
    // The chain had been built by the time the allocation failed. It is destroyed once, and can
    // still read the base count, so the base analysis is alive at that point.
    EXPECT_EQ (log, std::vector<std::string> { "chain destroyed, base count 0" });
    EXPECT_EQ (live::CurrentTrackerConstructionHook().context, &marker);

    // Without a chain the tracker cannot be built either.
    EXPECT_THROW (Tracker (44100, agreement57::kBuiltInConfiguration, [] (double) { return std::unique_ptr<live::TrackerEngine>(); }),
                  std::runtime_error);
    EXPECT_EQ (live::CurrentTrackerConstructionHook().context, &marker);
    // One rate below and one above the two supported ones.
    for (const int32_t rate : { 32000, 96000 })
        EXPECT_THROW (MakeTracker (rate), std::invalid_argument);
    live::CurrentTrackerConstructionHook() = {};
}

TEST (EvidenceTrackerTest, EnginesBuiltAtOnceOnTwoThreadsKeepTheirOwnHooks)
{
    // Holds both threads inside their chain builders until each has set its hook. With one shared
    // hook, the later thread would overwrite the earlier one's and a chain would copy the wrong
    // base. Both must get there, or the other waits forever.
    std::latch bothBuilding (2);
    struct Outcome
    {
        const void* copied = nullptr;
        const void* base = nullptr;
        const void* afterwards = nullptr;
    };
    // Each thread writes only its own element, and the joins come before any reading, so no lock
    // is needed.
    Outcome outcomes[2];
    int markers[2] {};
    const auto build = [&] (int i) {
        live::CurrentTrackerConstructionHook() = { &markers[i], nullptr };
        RecordingStageChain* chain = nullptr;
        const auto inner = RecordingStageChain::Builder ({}, &chain);
        const auto tracker = std::make_unique<Tracker> (44100, agreement57::kBuiltInConfiguration, [&] (double rate) {
            bothBuilding.arrive_and_wait();
            return inner (rate);
        });
        // The addresses are kept only for comparison, since the trackers are gone by the time they
        // are checked.
        outcomes[i] = { chain->CopiedHook().context, &tracker->Base(), live::CurrentTrackerConstructionHook().context };
    };
    std::thread first (build, 0), second (build, 1);
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (outcomes[i].copied, outcomes[i].base);
        EXPECT_EQ (outcomes[i].afterwards, &markers[i]);
    }
    EXPECT_NE (outcomes[0].base, outcomes[1].base);
}

TEST (EvidenceTrackerTest, HopsFollowTheSampleCountWhateverThePieces)
{
    struct Case
    {
        const char* name;
        size_t count;
        size_t piece;
        bool nullSamples;
        size_t reports;
    };
    // Reports are whole hops only: 1000 / 128 gives 7 with 104 samples left over, and 9000 / 128
    // gives 70 with 40 left over.
    const Case cases[] {
        { "one hop", 128, 128, false, 1 },
        { "two halves", 128, 64, false, 1 },
        { "one short", 127, 127, false, 0 },
        { "odd pieces", 1000, 37, false, 7 },
        { "zeros by null", 9000, 128, true, 70 },
        { "9000 samples", 9000, 300, false, 70 },
    };
    const auto signal = RenderHarmonicTones ({ { 60, 0.3f, 0 } }, 9000, 44100);
    for (const auto& c : cases)
    {
        RecordingStageChain* chain = nullptr;
        const auto tracker = MakeTracker (44100, { { 0, 1000, 60.2f } }, &chain);
        EvidenceHopRecorder recorder;
        Feed (*tracker, c.nullSamples ? nullptr : signal.data(), c.count, c.piece, recorder);
        ASSERT_EQ (recorder.hops.size(), c.reports) << c.name;
        EXPECT_EQ (tracker->Base().sampleCount, c.count) << c.name;
        // The ring holds 8192 samples, so the mask wraps the index. Only the 9000-sample cases get
        // that far: 9000 - 8192 = 808.
        EXPECT_EQ (tracker->Base().writeIndex, static_cast<int32_t> (c.count & 0x1fff)) << c.name;
        EXPECT_EQ (chain->SamplesTaken(), c.count) << c.name;
        EXPECT_EQ (tracker->FrontEnd().hopPosition, c.count % 128) << c.name;
        for (size_t h = 0; h < recorder.hops.size(); ++h)
        {
            // The header is the sample count at the end of the hop, so the first one is 128, not
            // 0.
            EXPECT_EQ (recorder.hops[h].frame.header, 128 * (h + 1));
            EXPECT_EQ (recorder.hops[h].frameCopy.header, recorder.hops[h].frame.header);
        }
        if (c.count == 9000)
        {
            // The ring holds samples 808..8999; 808 is the next write position.
            EXPECT_EQ (tracker->Base().writeIndex, 808);
            // Sample counts back from the newest: 0 is sample 8999, and 8191 is 8999 - 8191 = 808,
            // the oldest one kept.
            EXPECT_EQ (tracker->Base().Sample (0), c.nullSamples ? 0.0f : signal[8999]);
            EXPECT_EQ (tracker->Base().Sample (8191), c.nullSamples ? 0.0f : signal[808]);
        }
    }

    // Reset in the middle of a hop drops the partial hop: the next 128 samples make a whole one.
    RecordingStageChain* chain = nullptr;
    const auto tracker = MakeTracker (48000, {}, &chain);
    EvidenceHopRecorder recorder;
    Feed (*tracker, signal.data(), 64, 64, recorder);
    tracker->Reset();
    // Had the 64 earlier samples survived the reset, 64 + 127 = 191 would have completed a hop
    // here.
    Feed (*tracker, signal.data(), 127, 127, recorder);
    EXPECT_TRUE (recorder.hops.empty());
    Feed (*tracker, signal.data(), 1, 1, recorder);
    ASSERT_EQ (recorder.hops.size(), 1u);
    EXPECT_EQ (recorder.hops[0].frame.header, 128u);
    EXPECT_EQ (tracker->Base().sampleCount, 128u);
}

TEST (EvidenceTrackerTest, EveryHopGetsAFullEvidenceRecord)
{
    // A chord of MIDI 57, 64 and 69 enters at hop 10; the chain reports 64 and 69 (and 40, below the candidates).
    const int32_t rate = 44100;
    const auto signal = RenderHarmonicTones ({ { 57, 0.2f, 1280 }, { 64, 0.2f, 1280 }, { 69, 0.2f, 1280 } }, 128 * 40, rate);
    std::vector<std::string> log;
    auto tracker = MakeTracker (rate, { { 12, 100, 64.1f }, { 12, 100, 69.0f }, { 12, 100, 40.0f } }, nullptr, &log);
    EvidenceHopRecorder recorder;
    Feed (*tracker, signal.data(), signal.size(), 128, recorder);
    ASSERT_EQ (recorder.hops.size(), 40u);

    for (size_t h = 0; h < recorder.hops.size(); ++h)
    {
        const EvidenceHop& hop = recorder.hops[h];
        for (const auto& block : hop.reservedBlocks)
            EXPECT_EQ (block[0], -1);
        // The top three come from the scores even in an empty frame, best first, and have their details.
        EXPECT_EQ (hop.frame.count, h >= 12 ? 3 : 0);
        for (size_t j = 0; j < 3; ++j)
        {
            const auto& top = hop.topThree[j];
            // These must stop the test on failure, because the note is used as an array index just
            // below.
            ASSERT_GE (top.note, 52);
            ASSERT_LE (top.note, 78);
            if (j > 0)
            {
                EXPECT_GE (hop.topThree[j - 1].score, top.score);
            }
            EXPECT_EQ (hop.detailMeasured[static_cast<size_t> (top.note - 52)], 1);
        }
        // The frame's notes in range have details too.
        if (hop.frame.count > 0)
        {
            EXPECT_EQ (hop.detailMeasured[64 - 52], 1);
            EXPECT_EQ (hop.detailMeasured[69 - 52], 1);
        }
        int measured = 0;
        for (int32_t k = 0; k < EvidenceHop::kCandidates; ++k)
        {
            const auto& detail = hop.details[static_cast<size_t> (k)];
            // An unmeasured candidate keeps 0, which differs from the -20 given to a measured one
            // that has no octave-above score.
            if (hop.detailMeasured[static_cast<size_t> (k)] == 0)
            {
                EXPECT_EQ (detail.octaveAboveScore, 0.0f);
                continue;
            }
            ++measured;
            // Octave-above scores need 24 hops of history and a note at most 66.
            if (h < 23 || 52 + k > 66)
            {
                EXPECT_EQ (detail.octaveAboveScore, -20.0f) << h << " " << k;
                EXPECT_EQ (detail.octaveAboveMargin, -20.0f);
            }
            else
                EXPECT_GT (detail.octaveAboveScore, -20.0f) << h << " " << k;
        }
        // Three ranked notes plus the two frame notes in range, fewer where they coincide.
        EXPECT_LE (measured, 5);
    }

    // The frame's notes are marked seen at the hop's sample count, MIDI 40 included.
    const auto& base = tracker->Base();
    EXPECT_EQ (base.noteSeen[40], 128u * 40);
    EXPECT_EQ (base.noteSeen[64], 128u * 40);
    // MIDI 57 sounds but is never reported by the chain; only reported notes are marked seen.
    EXPECT_EQ (base.noteSeen[57], 0u);

    // Reset: the base analysis first, then the chain; afterwards the tables and histories are empty.
    tracker->Reset();
    EXPECT_EQ (log, std::vector<std::string> { "chain reset, base count 0" });
    log.clear();
    EXPECT_EQ (base.noteSeen[64], 0u);
    EXPECT_EQ (tracker->FrontEnd().history.Fill(), 0);
    recorder.hops.clear();
    // One hop short of the 24 needed. If any history from the 40 hops before had survived, some
    // score could rise above -20.
    Feed (*tracker, signal.data(), 128 * 23, 128, recorder);
    for (int32_t k = 0; k < EvidenceHop::kCandidates; ++k)
        if (recorder.hops.back().detailMeasured[static_cast<size_t> (k)] != 0)
        {
            EXPECT_EQ (recorder.hops.back().details[static_cast<size_t> (k)].octaveAboveScore, -20.0f);
        }

    // The chain goes before the base analysis.
    tracker.reset();
    EXPECT_EQ (log, std::vector<std::string> { "chain destroyed, base count " + std::to_string (128 * 23) });
}

TEST (EvidenceTrackerTest, AHopAllocatesNothing)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const auto signal = RenderHarmonicTones ({ { 52, 0.2f, 0 }, { 59, 0.2f, 2000 }, { 64, 0.2f, 4000 } }, 128 * 80, rate);
        const auto tracker = MakeTracker (rate, { { 5, 70, 52.0f }, { 20, 70, 59.0f }, { 35, 70, 64.0f } });
        int hops = 0;
        // It captures nothing, so it converts to a plain function pointer and the counter travels
        // through the context argument. Counting needs no memory, whereas a recorder's growing
        // list would allocate inside the measured scope.
        const auto count = [] (void* counter, const TrackerFrame*) { ++*static_cast<int*> (counter); };
        // Cleared after the tracker is built, since building it allocates.
        AudioThreadAllocations::Reset();
        {
            AudioThreadAllocations::ScopedAudioThread audio;
            // Pieces of 100 do not divide a hop of 128, so hops complete in the middle of calls.
            // The 10240 samples end with a piece of 40.
            for (size_t first = 0; first < signal.size(); first += 100)
                tracker->Process (signal.data() + first, std::min<size_t> (100, signal.size() - first), count, &hops);
            // Inside the scope as well, so Reset is held to the same rule.
            tracker->Reset();
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << rate;
        EXPECT_EQ (hops, 80);
    }
}
