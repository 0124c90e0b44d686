/*
 * Exercises LearnedAdmissionScorer from construction to its output frames. Samples go in through
 * Process, which ends a hop each time enough have arrived, scores the candidate pitches with small
 * networks, and then admits, holds, starts or releases notes in per-pitch slots. Many tests run a
 * tone up to the last hop, plant slot or monophonic state, and then process one more hop; others
 * call a single phase directly on planted scores. Networks set to constant outputs make the
 * decisions predictable, and the construction hook can refuse note starts. Planted state has to
 * match what the phase expects, above all sampleCount, noteKey and the admitted flags.
 */
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScorerTestWeights.h"
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/scorer/DenseNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
    // What the legato stream builds its tracker with.
    GuitarTrackerConfig StreamConfig (double rate)
    {
        // The zeros leave the window size and the confirm hops for the scorer to fill in: 2816
        // samples and 4 hops at 44.1 kHz. Other tests rely on notes 40 to 88, at most 6 notes,
        // hops of 128 samples, a floor of -60 dB, a score threshold of 0.9 and a hold of 24 ms.
        return { rate, 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 };
    }

    std::string ConstructionError (const GuitarTrackerConfig& config)
    {
        // An empty result means that construction succeeded. Only invalid_argument is turned into
        // text; any other exception still fails the calling test.
        try
        {
            LearnedAdmissionScorer scorer (config, true);
        }
        catch (const std::invalid_argument& e)
        {
            return e.what();
        }
        return "";
    }

    // Returning true refuses the start being asked about, so a scorer with this hook keeps scoring
    // pitches without ever turning them into notes.
    bool Hook (void*, int32_t, int32_t, uint64_t, bool) { return true; }
}

TEST (LearnedAdmissionScorerTest, CompletesTheConfigurationAndDerivesSizes)
{
    struct Case
    {
        const char* name;
        GuitarTrackerConfig config;
        int32_t window, transform, shortWindow, shortTransform, confirmHops, holdHops, hopsPer32Ms, history, spectrum;
    };
    auto zeroHold = StreamConfig (44100.0);
    // Even without a hold time, the scorer keeps a hold of one hop.
    zeroHold.releaseMilliseconds = 0.0f;
    auto explicitSizes = StreamConfig (48000.0);
    explicitSizes.windowSize = 4096;
    explicitSizes.confirmHops = 7;
    explicitSizes.hopSize = 256;
    // The numbers follow from the rate and the hop size. A 24 ms hold at 44.1 kHz is 8.27 hops and
    // rounds up to 9, and with hops of 256 at 48 kHz 4.5 becomes 5. The 32 ms count rounds to the
    // nearest hop, and the history holds four times that count plus one: 4 * 11 + 1 = 45. The
    // short window is half the long one, and each transform is the power of two that holds at
    // least twice its window.
    const Case cases[] {
        { "44.1 kHz", StreamConfig (44100.0), 2816, 8192, 1408, 4096, 4, 9, 11, 45, 2048 },
        { "48 kHz", StreamConfig (48000.0), 3072, 8192, 1536, 4096, 4, 9, 12, 49, 2048 },
        { "no hold", zeroHold, 2816, 8192, 1408, 4096, 4, 1, 11, 45, 2048 },
        { "explicit sizes", explicitSizes, 4096, 8192, 2048, 4096, 7, 5, 6, 25, 2048 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (c.config, true);
        EXPECT_EQ (scorer->configuration.windowSize, c.window);
        EXPECT_EQ (scorer->transformSize, c.transform);
        EXPECT_EQ (scorer->shortWindowSize, c.shortWindow);
        EXPECT_EQ (scorer->shortTransformSize, c.shortTransform);
        EXPECT_EQ (scorer->configuration.confirmHops, c.confirmHops);
        EXPECT_EQ (scorer->holdHops, c.holdHops);
        EXPECT_EQ (scorer->hopsPer32Ms, c.hopsPer32Ms);
        EXPECT_EQ (scorer->gridHistory.size(), static_cast<size_t> (c.history));
        // -60 dB is an amplitude of 10^(-60 / 20) = 0.001.
        EXPECT_FLOAT_EQ (scorer->levelFloor, 0.001f);

        // Every buffer the per-hop pass touches has its size before the first hop.
        EXPECT_EQ (scorer->longFrame.size(), static_cast<size_t> (c.window));
        EXPECT_EQ (scorer->longWork.size(), static_cast<size_t> (c.transform));
        EXPECT_EQ (scorer->shortWork.size(), static_cast<size_t> (c.shortTransform));
        EXPECT_EQ (scorer->longSpectrum.size(), static_cast<size_t> (c.transform / 2 + 1));
        EXPECT_EQ (scorer->longBands.size(), static_cast<size_t> (c.transform / 2 + 1));
        for (const auto* bins : { &scorer->shortBands, &scorer->shortGrid, &scorer->shortGridPrevious })
            EXPECT_EQ (bins->size(), static_cast<size_t> (c.shortTransform / 2 + 1));
        EXPECT_EQ (scorer->shortSpectrum.size(), static_cast<size_t> (c.shortTransform / 2 + 1));
        ASSERT_NE (scorer->longAnalyser.transform, nullptr);
        ASSERT_NE (scorer->shortAnalyser.transform, nullptr);
        EXPECT_EQ (scorer->longAnalyser.transform->size(), static_cast<uint32_t> (c.transform));
        EXPECT_EQ (scorer->shortAnalyser.transform->size(), static_cast<uint32_t> (c.shortTransform));

        const auto rate = scorer->configuration.sampleRate;
        EXPECT_EQ (scorer->longProjection.binCount, c.transform / 2 + 1);
        EXPECT_DOUBLE_EQ (scorer->longProjection.binWidth, rate / c.transform);
        EXPECT_EQ (scorer->shortProjection.binCount, c.shortTransform / 2 + 1);
        EXPECT_DOUBLE_EQ (scorer->shortProjection.binWidth, rate / c.shortTransform);

        // The scorer's own hop spectrum of the short window and the transform of the whole ring.
        EXPECT_EQ (scorer->spectrumSize, c.spectrum);
        EXPECT_EQ (scorer->hopTransform->size(), static_cast<uint32_t> (c.spectrum));
        for (const auto size : { scorer->hopMagnitudes.size(), scorer->hopRefinedFrequencies.size(),
                                 scorer->currentComplexSpectrum.size(), scorer->previousSpectrum2.size() })
            EXPECT_EQ (size, static_cast<size_t> (c.spectrum / 2 + 1));
        EXPECT_EQ (scorer->hopPeakTable.binCount, c.spectrum / 2 + 1);
        // Room for four candidate records of 986 values each.
        EXPECT_EQ (scorer->candidateBatch.size(), 4u * 986u);
    }
}

TEST (LearnedAdmissionScorerTest, AnalyserWindowsArePeriodicHannAtSampleEntries)
{
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
    for (const auto* window : { &scorer->longAnalyser.window, &scorer->shortAnalyser.window })
    {
        const auto w = window->size();
        // Both lengths divide by 4, so the quarter points checked below fall on whole entries,
        // where the Hann curve is exactly one half.
        ASSERT_TRUE (w == 2816 || w == 1408);
        EXPECT_EQ ((*window)[0], 0.0f);
        EXPECT_FLOAT_EQ ((*window)[w / 4], 0.5f);
        EXPECT_FLOAT_EQ ((*window)[w / 2], 1.0f);
        EXPECT_FLOAT_EQ ((*window)[3 * w / 4], 0.5f);
        // Periodic: the entry after the last would be 0 again, so the last equals the second.
        EXPECT_FLOAT_EQ ((*window)[w - 1], (*window)[1]);
        EXPECT_NEAR ((*window)[1], 0.5 - 0.5 * std::cos (2.0 * M_PI / w), 1e-9);
    }
}

TEST (LearnedAdmissionScorerTest, RefusesConfigurationsOutsideTheAcceptedRanges)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::function<void (GuitarTrackerConfig&)> change;
        bool accepted;
    };
    // The cases sit on or just beyond the limits, and each starts from a configuration that is
    // accepted as it stands, so the change alone decides the result. A window of 512 is long
    // enough by itself but not under a hop of 1024. NaN compares false with everything, so it has
    // to be refused as surely as a value that is too large.
    const Case cases[] {
        { "window 256", [] (auto& c) { c.windowSize = 256; }, false },
        { "window 512 under hop 1024", [] (auto& c) { c.windowSize = 512; c.hopSize = 1024; }, false },
        { "window 512", [] (auto& c) { c.windowSize = 512; }, true },
        { "window 8193", [] (auto& c) { c.windowSize = 8193; }, false },
        { "lowest 27", [] (auto& c) { c.lowestNote = 27; }, false },
        { "lowest 28", [] (auto& c) { c.lowestNote = 28; }, true },
        { "highest 101", [] (auto& c) { c.highestNote = 101; }, false },
        { "highest 100", [] (auto& c) { c.highestNote = 100; }, true },
        { "lowest above highest", [] (auto& c) { c.lowestNote = 60; c.highestNote = 59; }, false },
        { "max notes 7", [] (auto& c) { c.maxNotes = 7; }, false },
        { "max notes 0", [] (auto& c) { c.maxNotes = 0; }, false },
        { "hop 31", [] (auto& c) { c.hopSize = 31; }, false },
        { "score threshold 1", [] (auto& c) { c.scoreThreshold = 1.0f; }, false },
        { "score threshold 0", [] (auto& c) { c.scoreThreshold = 0.0f; }, false },
        { "level floor -120.5", [] (auto& c) { c.levelFloorDb = -120.5f; }, false },
        { "level floor NaN", [] (auto& c) { c.levelFloorDb = std::nanf (""); }, false },
        { "hold 1000", [] (auto& c) { c.releaseMilliseconds = 1000.0f; }, true },
        { "hold infinite", [] (auto& c) { c.releaseMilliseconds = INFINITY; }, false },
        { "confirm hops 65", [] (auto& c) { c.confirmHops = 65; }, false },
        { "rate 96000.5", [] (auto& c) { c.sampleRate = 96000.5; }, false },
        { "rate 96000", [] (auto& c) { c.sampleRate = 96000.0; }, true },
        { "rate 32000", [] (auto& c) { c.sampleRate = 32000.0; }, true },
        { "rate 31999", [] (auto& c) { c.sampleRate = 31999.0; }, false },
        { "rate NaN", [nan] (auto& c) { c.sampleRate = nan; }, false },
        { "rate infinite", [] (auto& c) { c.sampleRate = INFINITY; }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = StreamConfig (44100.0);
        c.change (config);
        EXPECT_EQ (ConstructionError (config), c.accepted ? "" : "Invalid guitar tracker configuration");
    }
}

TEST (LearnedAdmissionScorerTest, StockFlagAndProjectionWindows)
{
    struct Case
    {
        const char* name;
        GuitarTrackerConfig config;
        bool guided;
        bool stock;
        double guidedRate;
        int32_t guidedLength;
        double stockRate;
        int32_t stockLength;
    };
    // Spelling out the sizes that construction would choose anyway must still count as the stock
    // configuration, so the flag depends on the completed values and not on which fields were left
    // at 0.
    auto explicitDefaults = StreamConfig (48000.0);
    explicitDefaults.windowSize = 3072;
    explicitDefaults.confirmHops = 4;
    auto longerWindow = StreamConfig (48000.0);
    longerWindow.windowSize = 4096;
    // A guided scorer gets a 24 ms window at its own rate: 44100 * 0.024 = 1058.4 gives 1058
    // samples, and 47999 Hz gives 1152. The stock projection matches it only for the stock
    // configuration. In the other cases it stays at 48000 Hz and 576 samples, and an unguided
    // scorer has both projections there.
    const Case cases[] {
        { "44.1 kHz", StreamConfig (44100.0), true, true, 44100.0, 1058, 44100.0, 1058 },
        { "48 kHz", StreamConfig (48000.0), true, true, 48000.0, 1152, 48000.0, 1152 },
        { "explicit defaults", explicitDefaults, true, true, 48000.0, 1152, 48000.0, 1152 },
        { "47999 Hz", StreamConfig (47999.0), true, false, 47999.0, 1152, 48000.0, 576 },
        { "longer window", longerWindow, true, false, 48000.0, 1152, 48000.0, 576 },
        { "not guided", StreamConfig (44100.0), false, false, 48000.0, 576, 48000.0, 576 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (c.config, c.guided);
        EXPECT_EQ (scorer->monoGuided, c.guided);
        EXPECT_EQ (scorer->stockConfiguration, c.stock);
        EXPECT_FALSE (scorer->trackerStockConfiguration);
        EXPECT_EQ (scorer->guidedProjection.rate, c.guidedRate);
        EXPECT_EQ (scorer->guidedProjection.length, c.guidedLength);
        EXPECT_EQ (scorer->stockProjection.rate, c.stockRate);
        EXPECT_EQ (scorer->stockProjection.length, c.stockLength);
    }
}

TEST (LearnedAdmissionScorerTest, CopiesTheConstructingThreadsHookOnly)
{
    int context = 0;
    // This is a reference to the calling thread's own hook, so assigning to it changes what
    // scorers built on this thread will copy. The old value is put back below to keep later tests
    // on this thread unaffected.
    auto& slot = live::CurrentTrackerConstructionHook();
    const auto saved = slot;
    slot = { &context, &Hook };
    const auto hooked = std::make_unique<LearnedAdmissionScorer> (StreamConfig (48000.0), true);

    std::unique_ptr<LearnedAdmissionScorer> elsewhere;
    // The new thread has its own empty hook, so this scorer gets none although the constructing
    // thread of the test has one set. Joining at once makes the result ready to read and keeps the
    // captured reference valid.
    std::thread ([&] { elsewhere = std::make_unique<LearnedAdmissionScorer> (StreamConfig (48000.0), true); }).join();
    slot = saved;
    // Built after the hook was restored. The first scorer keeps its copy, which shows that the
    // hook is read at construction and not looked up again later.
    const auto afterwards = std::make_unique<LearnedAdmissionScorer> (StreamConfig (48000.0), true);

    EXPECT_EQ (hooked->hook.context, &context);
    EXPECT_EQ (hooked->hook.callback, &Hook);
    EXPECT_EQ (elsewhere->hook.context, nullptr);
    EXPECT_EQ (elsewhere->hook.callback, nullptr);
    EXPECT_EQ (afterwards->hook.callback, nullptr);

    // Reset keeps the hook.
    hooked->Reset();
    EXPECT_EQ (hooked->hook.callback, &Hook);
}

TEST (LearnedAdmissionScorerTest, ResetClearsPerHopStateAndKeepsWhatConstructionBuilt)
{
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
    // A scorer that has run: every per-hop member written.
    scorer->hintKey = 5;
    scorer->hintNote = 64;
    scorer->hintPitch = 64.3f;
    scorer->monoTime = 1280;
    scorer->monoVoiced = true;
    scorer->monoContinuesVoice = true;
    scorer->trackerStockConfiguration = true;
    scorer->captureRing[17] = 0.5f;
    scorer->captureWrite = 300;
    scorer->sampleCount = 1280;
    scorer->hopPhase = 5;
    scorer->nextNoteKey = 12;
    scorer->longFrame[100] = 0.25f;
    scorer->longBands[3] = 1.0;
    scorer->shortGrid[4] = 2.0;
    // The history is filled with values that cannot be mistaken for an empty record, so the checks
    // after Reset cover each of its entries and not just the current one.
    for (auto& record : scorer->gridHistory)
    {
        record.bins.fill (0.75f);
        record.tail = { 3.0f, 4.0f };
    }
    scorer->gridPosition = 7;
    scorer->frame.count = 2;
    scorer->frame.notes[1].key = 9;
    scorer->noteScores[64] = { 0.9f, 0.8f, 1 };
    scorer->noteStrikeTimes[64] = 1280;
    scorer->fastRelease[64] = true;
    scorer->startedAt[64] = 1280;
    scorer->startedPitch[64] = 64.2f;
    scorer->slots[64].onsetChecked = true;

    scorer->Reset();

    EXPECT_EQ (scorer->hintKey, 0u);
    EXPECT_EQ (scorer->hintNote, -1);
    EXPECT_EQ (scorer->hintPitch, 0.0f);
    EXPECT_EQ (scorer->monoTime, 0u);
    EXPECT_FALSE (scorer->monoVoiced);
    EXPECT_FALSE (scorer->monoContinuesVoice);
    // This flag was set from outside after construction, and Reset leaves it alone like the flag
    // that construction derived.
    EXPECT_TRUE (scorer->trackerStockConfiguration);
    EXPECT_TRUE (scorer->stockConfiguration);
    EXPECT_EQ (scorer->captureRing[17], 0.0f);
    EXPECT_EQ (scorer->captureWrite, 0);
    EXPECT_EQ (scorer->sampleCount, 0u);
    EXPECT_EQ (scorer->hopPhase, 0);
    // Keys restart at 1, because a noteKey of 0 marks a slot without a note.
    EXPECT_EQ (scorer->nextNoteKey, 1u);
    EXPECT_EQ (scorer->longFrame[100], 0.0f);
    EXPECT_EQ (scorer->longBands[3], 0.0);
    EXPECT_EQ (scorer->shortGrid[4], 0.0);
    ASSERT_EQ (scorer->gridHistory.size(), 45u);
    for (const auto& record : scorer->gridHistory)
    {
        for (const float bin : record.bins)
            ASSERT_EQ (bin, 0.0f);
        // An empty history record has -1 in its tail and not 0, the same value that a silent hop
        // stores.
        EXPECT_EQ (record.tail[0], -1.0f);
        EXPECT_EQ (record.tail[1], -1.0f);
    }
    EXPECT_EQ (scorer->gridPosition, 0);
    EXPECT_EQ (scorer->frame.count, 0);
    EXPECT_EQ (scorer->frame.notes[1].key, 0u);
    EXPECT_EQ (scorer->noteScores[64].score, 0.0f);
    EXPECT_EQ (scorer->noteScores[64].released, 0);
    EXPECT_EQ (scorer->noteStrikeTimes[64], 0u);
    EXPECT_FALSE (scorer->fastRelease[64]);
    EXPECT_EQ (scorer->startedAt[64], 0u);
    EXPECT_EQ (scorer->startedPitch[64], 0.0f);
    EXPECT_FALSE (scorer->slots[64].onsetChecked);

    // Derived sizes and windows survive, so a reset scorer can process its next hop without being
    // built again.
    EXPECT_EQ (scorer->holdHops, 9);
    EXPECT_EQ (scorer->lockoutHops, 6);
    EXPECT_EQ (scorer->transformSize, 8192);
    EXPECT_EQ (scorer->guidedProjection.length, 1058);
    EXPECT_EQ (scorer->longFrame.size(), 2816u);
    EXPECT_FALSE (scorer->longProjection.bands.empty());
}

TEST (LearnedAdmissionScorerTest, TakesSamplesIntoItsRingsAndEndsEveryHopWithItsStep)
{
    struct Hops
    {
        std::vector<uint64_t> passTimes;
        std::vector<uint64_t> callbackCounts;
    } hops;
    for (const bool guided : { true, false })
    {
        SCOPED_TRACE (guided);
        hops = {};
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (48000.0), guided);
        // A leftover score that the hop has to clear before its step runs, which the step itself
        // checks.
        scorer->noteScores[60].score = 0.7f;
        scorer->hopStep = { [] (void* context, LearnedAdmissionScorer& s) {
                               static_cast<Hops*> (context)->passTimes.push_back (s.frame.time);
                               // Cleared before the step.
                               EXPECT_EQ (s.noteScores[60].score, 0.0f);
                               // The callback below sees this count, which fixes the order within
                               // a hop: first the step fills the frame, then the callback receives
                               // it.
                               s.frame.count = 1;
                           },
                            &hops };
        const auto callback = [] (void* context, const CoreFrame* frame) {
            EXPECT_EQ (frame->count, 1);
            static_cast<Hops*> (context)->callbackCounts.push_back (frame->time);
        };

        // A hop of 124 halves, then four samples the input clamps or zeroes.
        std::vector<float> samples (128, 0.5f);
        // Non-finite samples become 0 and finite ones are limited to 16 in either direction, so
        // one bad sample cannot spread through the level or the spectra.
        samples[124] = std::numeric_limits<float>::quiet_NaN();
        samples[125] = -std::numeric_limits<float>::infinity();
        samples[126] = 20.0f;
        samples[127] = -17.5f;
        // The first 100 samples do not complete a hop of 128, so nothing may run yet. The next 28
        // complete it, and the pass reports time 128.
        scorer->Process (samples.data(), 100, callback, &hops);
        EXPECT_TRUE (hops.passTimes.empty());
        scorer->Process (samples.data() + 100, 28, callback, &hops);
        ASSERT_EQ (hops.passTimes, std::vector<uint64_t> { 128 });
        EXPECT_EQ (hops.callbackCounts, std::vector<uint64_t> { 128 });
        EXPECT_EQ (scorer->frame.time, 128u);
        // The 124 halves contribute 124 * 0.25 = 31 and the two clamped samples 256 each, so the
        // level is the root of 543 / 128, about 2.06.
        EXPECT_NEAR (scorer->frame.hopLevel, std::sqrt ((124 * 0.25 + 256.0 + 256.0) / 128.0), 1e-6);
        const float last[] { 0.0f, 0.0f, 16.0f, -16.0f };
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (scorer->longFrame[static_cast<size_t> (124 + i)], last[i]);
            // Only a guided scorer writes the capture ring; without guidance it stays at zero.
            EXPECT_EQ (scorer->captureRing[static_cast<size_t> (124 + i)], guided ? last[i] : 0.0f);
        }

        // Null is silence; the window ring wraps at its length; a count of 0 does nothing.
        scorer->Process (nullptr, 3072, nullptr, nullptr);
        scorer->Process (samples.data(), 0, callback, &hops);
        EXPECT_EQ (hops.passTimes.size(), 1u + 24u);
        EXPECT_EQ (hops.callbackCounts.size(), 1u);
        EXPECT_EQ (scorer->frame.time, 3200u);
        EXPECT_EQ (scorer->frame.hopLevel, 0.0f);
        EXPECT_EQ (scorer->frameWrite, 128);
    }
}

TEST (LearnedAdmissionScorerTest, TheCompiledWeightsAdmitNothingOnAConstantInput)
{
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
    // Both planted values are stale results that the next pass has to replace, so the checks below
    // cannot pass merely because nothing ran.
    scorer->frame.count = 3;
    scorer->noteScores[64].score = 1.0f;
    const std::vector<float> tone (256, 0.25f);
    scorer->Process (tone.data(), tone.size(), nullptr, nullptr);
    EXPECT_EQ (scorer->frame.count, 0);
    EXPECT_EQ (scorer->frame.time, 256u);
    EXPECT_FLOAT_EQ (scorer->frame.hopLevel, 0.25f);
    EXPECT_LT (scorer->noteScores[64].score, 0.5f);
    for (int32_t p = 40; p <= 88; ++p)
    {
        EXPECT_FALSE (scorer->pitchScores.admitted[static_cast<size_t> (p)]);
        EXPECT_EQ (scorer->admittedScore[static_cast<size_t> (p)], 0.0f);
    }
}

namespace
{
    struct FrameLog
    {
        std::vector<CoreFrame> frames;

        // Copies the frame, because the scorer fills its frame anew on each hop and a stored
        // pointer would not preserve the earlier results.
        static void Add (void* log, const CoreFrame* frame) { static_cast<FrameLog*> (log)->frames.push_back (*frame); }
    };

    // A note the later phases would have started at pitch p.
    void Hold (LearnedAdmissionScorer& scorer, int32_t p, uint64_t key, uint64_t since)
    {
        // Only the slot is written. The pitch is not admitted and nextNoteKey does not move, so a
        // following hop counts the note as absent unless the networks admit it, and a note started
        // later may receive the same key.
        auto& slot = scorer.slots[static_cast<size_t> (p)];
        slot.noteKey = key;
        slot.firstSeenAt = since;
        slot.pitch = static_cast<float> (p) + 0.1f;
        slot.level = 0.2f;
        slot.admissionScore = 0.95f;
        slot.highScoreLatched = true;
        slot.presentHops = 4;
        slot.absentHops = 0;
    }
}

TEST (LearnedAdmissionScorerTest, NullInputRunsOneSilentPassPerCompletedHop)
{
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
    FrameLog log;
    scorer->Process (nullptr, 0, &FrameLog::Add, &log);
    EXPECT_TRUE (log.frames.empty());
    // 300 samples are two hops of 128 with 44 left over, which wait in the unfinished hop.
    scorer->Process (nullptr, 300, &FrameLog::Add, &log);
    ASSERT_EQ (log.frames.size(), 2u);
    EXPECT_EQ (log.frames[0].time, 128u);
    EXPECT_EQ (log.frames[1].time, 256u);
    EXPECT_EQ (log.frames[1].count, 0);
    EXPECT_EQ (scorer->hopPhase, 44);
    EXPECT_EQ (scorer->sampleCount, 300u);
    EXPECT_EQ (scorer->hopRms, 0.0f);
    // The silent hop's record enters the spectrum history.
    EXPECT_EQ (scorer->gridPosition, 2);
    EXPECT_EQ (scorer->gridHistory[1].tail[0], -1.0f);
}

TEST (LearnedAdmissionScorerTest, SilenceReleasesHeldNotesOnTheSecondHop)
{
    for (const bool guided : { true, false })
    {
        SCOPED_TRACE (guided);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), guided);
        Hold (*scorer, 64, 7, 100);
        Hold (*scorer, 52, 3, 200);
        // A lockout that is already running, to see it count down during silence and stop at 0
        // instead of going below it.
        scorer->reentryLockout[70] = 2;
        FrameLog log;
        scorer->Process (nullptr, 3 * 128, &FrameLog::Add, &log);
        ASSERT_EQ (log.frames.size(), 3u);

        // First silent hop: both still reported, ascending.
        const auto& first = log.frames[0];
        ASSERT_EQ (first.count, 2);
        EXPECT_EQ (first.notes[0].key, 3u);
        EXPECT_EQ (first.notes[0].note, 52);
        EXPECT_EQ (first.notes[1].key, 7u);
        EXPECT_FLOAT_EQ (first.notes[1].pitch, 64.1f);
        EXPECT_NEAR (first.notes[1].frequency, 440.0 * std::pow (2.0, (64.1 - 69.0) / 12.0), 1e-3);
        EXPECT_FLOAT_EQ (first.notes[1].level, 0.2f);
        EXPECT_FLOAT_EQ (first.notes[1].confidence, 0.95f);
        EXPECT_EQ (first.notes[1].startTime, 100u);

        // Second: released, locked for 6 hops (then counted down), and gone from the frame.
        EXPECT_EQ (log.frames[1].count, 0);
        EXPECT_EQ (log.frames[1].time, 256u);
        EXPECT_EQ (log.frames[2].count, 0);
        EXPECT_EQ (log.frames[2].time, 384u);
        EXPECT_EQ (scorer->slots[64].noteKey, 0u);
        // The release on the second hop sets the lockout to 6, and the third hop has already
        // counted it down by one.
        EXPECT_EQ (scorer->reentryLockout[64], 5);
        EXPECT_EQ (scorer->reentryLockout[70], 0);
        // The snapshot records when and how the note ended: released at sample 256 after first
        // being seen at 100, it was held for 156 samples. Without guidance the snapshot is never
        // written.
        const auto& snapshot = scorer->releaseSnapshots[64];
        EXPECT_EQ (snapshot.releasedAt, guided ? 256u : 0u);
        EXPECT_EQ (snapshot.heldFor, guided ? 156u : 0u);
        EXPECT_FLOAT_EQ (snapshot.releasedPitch, guided ? 64.1f : 0.0f);
        EXPECT_EQ (snapshot.releasedHighScore, guided);
    }

    // A hold of a single hop releases on the first silent hop.
    auto shortHold = StreamConfig (48000.0);
    // One millisecond is 0.375 of a hop at 48 kHz and rounds up to a single hop. That is shorter
    // than the two hops silence normally takes, so the shorter limit decides.
    shortHold.releaseMilliseconds = 1.0f;
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (shortHold, true);
    Hold (*scorer, 60, 1, 0);
    scorer->Process (nullptr, 128, nullptr, nullptr);
    EXPECT_EQ (scorer->frame.count, 0);
    EXPECT_EQ (scorer->reentryLockout[60], 6);
}

TEST (LearnedAdmissionScorerTest, SustainRescueKeepsASingleLowNoteAnalysed)
{
    // Pitch 40 as a narrow pulse per period above a faint tone: the newest hop lies between pulses, far below the
    // gate, while the last period still carries energy.
    const double rate = 44100.0;
    // Pitch 40.1 is about 82.9 Hz, a period of about 532 samples and so more than four hops. A
    // single hop can therefore fall completely between two pulses.
    const double period = rate / (440.0 * std::pow (2.0, (40.1 - 69.0) / 12.0));
    const int32_t total = 40 * 128;
    const auto render = [&] (bool pulses) {
        std::vector<float> samples (static_cast<size_t> (total));
        for (int32_t n = 0; n < total; ++n)
        {
            // Phase 0 of the pulse lies 250 samples before the end.
            const double age = total - 1 - n - 250;
            // fmod keeps the sign of its first argument, so negative ages need one period added to
            // bring the phase into the range from 0 up to the period.
            double phase = std::fmod (age, period);
            if (phase < 0.0)
                phase += period;
            const double distance = std::min (phase, period - phase);
            const double tone = 1e-4 * std::sin (2.0 * std::numbers::pi * age / period);
            samples[static_cast<size_t> (n)] = static_cast<float> (tone + (pulses ? 0.02 * std::exp (-0.5 * distance * distance / 100.0) : 0.0));
        }
        return samples;
    };
    struct Case
    {
        const char* name;
        bool pulses, guided, secondNote;
        bool rescued;
    };
    // The rescue needs three things at once: guidance, a single held note, and energy in the
    // note's last period. Each of the last three cases removes one of them.
    const Case cases[] {
        { "pulses", true, true, false, true },
        { "faint tone only", false, true, false, false },
        { "not guided", true, false, false, false },
        { "two notes", true, true, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto samples = render (c.pulses);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (rate), c.guided);
        // The last hop is left out so that the held note can be planted just before it. The
        // earlier hops fill the window with the pulses that the rescue looks for.
        scorer->Process (samples.data(), total - 128, nullptr, nullptr);
        Hold (*scorer, 40, 9, 1);
        if (c.secondNote)
            Hold (*scorer, 64, 10, 1);
        // Clears the scores of the previous hop, so a nonzero admission score afterwards proves
        // that the last hop was scored.
        scorer->pitchScores = {};
        scorer->Process (samples.data() + total - 128, 128, nullptr, nullptr);
        // The faint tone has a level of about 0.00007, well under a quarter of the floor, 0.00025.
        // A hop like that is normally treated as silence. The rescued hop is analysed as if its
        // level were 0.3 of the floor, just above that gate.
        EXPECT_LT (scorer->hopRms, 0.25f * scorer->levelFloor);
        EXPECT_EQ (scorer->analysisLevel, c.rescued ? 0.3f * scorer->levelFloor : scorer->hopRms);
        // Only the rescued hop is scored; below the floor it admits nothing, so the note counts one absent hop
        // either way and is still held.
        EXPECT_EQ (scorer->pitchScores.admission[40] != 0.0f, c.rescued);
        EXPECT_EQ (scorer->slots[40].absentHops, 1);
        EXPECT_EQ (scorer->slots[40].noteKey, 9u);
    }
}

TEST (LearnedAdmissionScorerTest, HopSpectraOfASineAndTheCandidateRowsTheyFeed)
{
    const double rate = 44100.0;
    const size_t total = 64 * 128;
    std::vector<float> samples (total);
    for (size_t n = 0; n < total; ++n)
        samples[n] = static_cast<float> (0.5 * std::sin (2.0 * M_PI * 440.0 * static_cast<double> (n) / rate));
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (rate), true);
    scorer->Process (samples.data(), total - 128, nullptr, nullptr);

    struct Rows
    {
        std::vector<int32_t> pitches;
        std::vector<std::vector<float>> values;
        uint64_t time = 0;
    } rows;
    // The sink is attached only for the last hop, so the rows collected below all belong to a
    // single pass. The values are copied out because the row only points to them.
    scorer->featureSink = { [] (void* context, const ScorerFeatureRow& row) {
                               auto& r = *static_cast<Rows*> (context);
                               ASSERT_EQ (row.kind, ScorerFeatureKind::candidate);
                               r.pitches.push_back (row.pitch);
                               r.values.emplace_back (row.values, row.values + row.count);
                               r.time = row.time;
                           },
                            &rows };
    scorer->Process (samples.data() + total - 128, 128, nullptr, nullptr);

    const auto peak = std::max_element (scorer->hopMagnitudes.begin(), scorer->hopMagnitudes.end());
    // Bins are 44100 / 2048 = 21.5 Hz wide here, which puts 440 Hz at 20.4. In the long spectrum
    // they are 5.38 Hz wide and the tone lies at 81.7, nearest to bin 82. Both spectra are scaled
    // so that a sine reads its own amplitude.
    EXPECT_EQ (peak - scorer->hopMagnitudes.begin(), 20);
    EXPECT_NEAR (*peak, 0.5f, 0.06f);
    const auto longPeak = std::max_element (scorer->longSpectrum.begin(), scorer->longSpectrum.end());
    EXPECT_EQ (longPeak - scorer->longSpectrum.begin(), 82);
    EXPECT_NEAR (*longPeak, 0.5f, 0.03f);
    EXPECT_NEAR (scorer->shortState.durationFeature, -0.50f, 0.01f);
    EXPECT_NEAR (scorer->longState.durationFeature, 0.50f, 0.01f);
    EXPECT_NEAR (scorer->magnitudeReference, 0.005f * *longPeak, 1e-6f);

    // One row for each note from 40 to 88, in ascending order.
    ASSERT_EQ (rows.pitches.size(), 49u);
    EXPECT_EQ (rows.time, total);
    for (int32_t i = 0; i < 49; ++i)
        ASSERT_EQ (rows.pitches[static_cast<size_t> (i)], 40 + i);
    // Pitch 69: the first harmonic present, centred, in both windows; pitch 70 sees none.
    const auto& a4 = rows.values[29];
    ASSERT_EQ (a4.size(), 986u);
    EXPECT_EQ (a4[296], 1.0f);
    // The record repeats one layout of 342 values for the two windows, so adding 342 to an index
    // gives the same feature in the other window. The history parts begin after both, at 684.
    EXPECT_EQ (a4[342 + 296], 1.0f);
    EXPECT_NEAR (a4[294], 0.0f, 0.05f);
    EXPECT_NEAR (a4[342 + 294], 0.0f, 0.05f);
    EXPECT_EQ (rows.values[30][342 + 296], 0.0f);
    // The two history windows of a steady tone hold the grid of the same note, 11 and 44 hops back.
    EXPECT_NEAR (a4[684 + 48], a4[342 + 48], 1e-3f);
    EXPECT_NEAR (a4[839 + 48], a4[342 + 48], 1e-3f);
    // A steady tone: no level change, no phase step on its first harmonic.
    EXPECT_NEAR (a4[831], 0.0f, 0.01f);
    EXPECT_NEAR (a4[832], 0.0f, 0.01f);
}

TEST (LearnedAdmissionScorerTest, APassAllocatesNothing)
{
    const double rate = 48000.0;
    std::vector<float> chord (8192);
    for (size_t n = 0; n < chord.size(); ++n)
        for (const double hz : { 82.4, 110.0, 146.8, 196.0, 246.9, 329.6 })
            chord[n] += static_cast<float> (0.1 * std::sin (2.0 * M_PI * hz * static_cast<double> (n) / rate));
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (rate), true);
    // A held note makes the pass run its work for sounding notes as well as the search for new
    // ones.
    Hold (*scorer, 64, 3, 1);
    AudioThreadAllocations::Reset();
    {
        // Allocations are counted for this scope. The scorer and the chord are built before it,
        // and the null input at its end takes the silent path and releases notes, so that path is
        // covered too.
        AudioThreadAllocations::ScopedAudioThread audioThread;
        scorer->Process (chord.data(), chord.size(), nullptr, nullptr);
        scorer->Process (nullptr, 512, nullptr, nullptr);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

namespace
{
    // Enough of a tone for the pass to analyse its hops: a sine at hz of amplitude 0.1, 40 hops long.
    std::vector<float> Tone (double rate, double hz)
    {
        std::vector<float> samples (40 * 128);
        for (size_t n = 0; n < samples.size(); ++n)
            samples[n] = static_cast<float> (0.1 * std::sin (2.0 * M_PI * hz * static_cast<double> (n) / rate));
        return samples;
    }

    std::vector<int32_t> Admitted (const LearnedAdmissionScorer& scorer)
    {
        std::vector<int32_t> pitches;
        for (int32_t p = 0; p < 128; ++p)
            if (scorer.pitchScores.admitted[static_cast<size_t> (p)])
                pitches.push_back (p);
        return pitches;
    }
}

TEST (LearnedAdmissionScorerTest, EveryCandidateScoresTheFastNetworkOnItsOwnRecord)
{
    ScorerTestWeights nets;
    // Random weights make the output depend on the whole record, so a score computed from another
    // candidate's row would not match. The constant networks used elsewhere could not show that.
    nets.Random (ScorerTestWeights::fast, 9, 0.05f);
    auto single = StreamConfig (44100.0);
    // The batch buffer has room for four records. The full range has 49 pitches, twelve groups of
    // four and one left over, and the single pitch fills only a quarter of the buffer, so
    // incomplete groups are covered both ways.
    single.lowestNote = single.highestNote = 60;
    for (const auto& config : { StreamConfig (44100.0), single })
    {
        SCOPED_TRACE (config.highestNote - config.lowestNote + 1);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (config, true, nets.Weights());
        const auto tone = Tone (44100.0, 196.0);
        scorer->Process (tone.data(), tone.size() - 128, nullptr, nullptr);
        std::vector<std::pair<int32_t, std::vector<float>>> rows;
        scorer->featureSink = { [] (void* context, const ScorerFeatureRow& row) {
                                   if (row.kind == ScorerFeatureKind::candidate)
                                       static_cast<decltype (rows)*> (context)->emplace_back (row.pitch, std::vector<float> (row.values, row.values + row.count));
                               },
                                &rows };
        scorer->Process (tone.data() + tone.size() - 128, 128, nullptr, nullptr);
        ASSERT_EQ (rows.size(), static_cast<size_t> (config.highestNote - config.lowestNote + 1));
        for (const auto& [pitch, row] : rows)
        {
            // Evaluates each record by itself and asks for exact equality, so scoring several
            // candidates together must not change a result even in its last bit.
            const float expected = FastNetwork::Evaluate (nets.Values (ScorerTestWeights::fast).data(), row.data());
            EXPECT_EQ (scorer->pitchScores.admission[static_cast<size_t> (pitch)], expected) << pitch;
            EXPECT_EQ (scorer->noteScores[static_cast<size_t> (pitch)].score, expected) << pitch;
        }
    }
}

TEST (LearnedAdmissionScorerTest, AdmitsTheStrongestAboveTheirThresholdsLowestFirst)
{
    const double rate = 44100.0;
    const auto tone = Tone (rate, 82.41);
    struct Case
    {
        const char* name;
        float fastBias;
        int32_t maxNotes;
        float heldPitch;
        std::vector<int32_t> admitted;
    };
    // The sigmoid of log 4 is 0.8, below the threshold of 0.9 but above 0.7 * 0.9 = 0.63, which
    // applies close to a held note.
    const float eighty = std::log (4.0f);
    const Case cases[] {
        { "equal scores", 10.0f, 6, 0.0f, { 40, 41, 42, 43, 44, 45 } },
        { "two notes", 10.0f, 2, 0.0f, { 40, 41 } },
        { "below the floor", -10.0f, 6, 0.0f, {} },
        // 0.8: above 0.7 of the floor only where a held note lowers it.
        { "held at 60", eighty, 6, 60.0f, { 60 } },
        { "held, slid down", eighty, 6, 59.2f, { 59, 60 } },
        { "held, slid up", eighty, 6, 60.8f, { 60, 61 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScorerTestWeights nets;
        // The fine-pitch output is an offset around one half: 100 saturates the sigmoid at 1,
        // which moves each admitted pitch up by 0.5.
        nets.Constant (ScorerTestWeights::fast, c.fastBias).Constant (ScorerTestWeights::finePitch, 100.0f);
        auto config = StreamConfig (rate);
        config.maxNotes = c.maxNotes;
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (config, true, nets.Weights());
        scorer->Process (tone.data(), tone.size() - 128, nullptr, nullptr);
        if (c.heldPitch > 0.0f)
        {
            // Planted before the last hop only. Until then a score of 0.8 is under the threshold,
            // so no notes of the scorer's own get in the way.
            Hold (*scorer, 60, 1, 128);
            scorer->slots[60].pitch = c.heldPitch;
        }
        scorer->Process (tone.data() + tone.size() - 128, 128, nullptr, nullptr);
        EXPECT_EQ (Admitted (*scorer), c.admitted);
        for (int32_t p = 0; p < 128; ++p)
        {
            const bool admitted = scorer->pitchScores.admitted[static_cast<size_t> (p)];
            EXPECT_EQ (scorer->admittedScore[static_cast<size_t> (p)], admitted ? 1.0f / (1.0f + std::exp (-c.fastBias)) : 0.0f) << p;
            // A fine-pitch output that rounds to 1 puts the pitch half a semitone up.
            if (admitted)
            {
                EXPECT_EQ (scorer->networkPitch[static_cast<size_t> (p)], static_cast<float> (p) + 0.5f) << p;
            }
        }
    }
}

TEST (LearnedAdmissionScorerTest, HarmonicLevelIsTheLargestOfTheFirstFourPartials)
{
    ScorerTestWeights nets;
    // Scores every pitch alike at almost 1, so the six admissions go to the lowest pitches, 40 to
    // 45.
    nets.Constant (ScorerTestWeights::fast, 10.0f);
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true, nets.Weights());
    const auto tone = Tone (44100.0, 82.41);
    scorer->Process (tone.data(), tone.size(), nullptr, nullptr);
    // Pitch 40 measures its tone (and the zero network's 40.0). Pitch 45 has no partial on the tone, only the edge
    // of its main lobe.
    EXPECT_NEAR (scorer->measuredPitch[40], 40.0f, 0.05f);
    EXPECT_GT (scorer->harmonicLevel[40], 0.08f);
    EXPECT_LT (scorer->harmonicLevel[40], 0.101f);
    EXPECT_LT (scorer->harmonicLevel[45], 0.2f * scorer->harmonicLevel[40]);
    // Pitch 46 scores as high as the others but falls outside the six admissions, and its level
    // stays 0.
    EXPECT_EQ (scorer->harmonicLevel[46], 0.0f);
}

TEST (LearnedAdmissionScorerTest, ConfirmationKeepsTheTwoStrongestLowerOnTies)
{
    const auto tone = Tone (44100.0, 196.0);
    struct Case
    {
        const char* name;
        bool probe;
        float presence;
        std::vector<int32_t> candidates;
    };
    // At most two pitches are confirmed in a hop, the strongest first and the lower one on equal
    // scores. The presence network has a say as well: an output of 1 gives a sigmoid of 0.73,
    // which is not enough, while 10 gives almost 1.
    const Case cases[] {
        { "equal scores", false, 10.0f, { 40, 41 } },
        // Rising with the pitch feature at 502: the two highest pitches.
        { "rising", true, 10.0f, { 87, 88 } },
        { "presence vetoes", false, 1.0f, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScorerTestWeights nets;
        nets.Constant (ScorerTestWeights::fast, 10.0f).Constant (ScorerTestWeights::presence, c.presence);
        if (c.probe)
            nets.Probe (ScorerTestWeights::confirm, 502, 10.0f, 2.0f);
        else
            nets.Constant (ScorerTestWeights::confirm, 10.0f);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true, nets.Weights());
        ASSERT_TRUE (scorer->LearnedPathEnabled());
        // No note starts, so that every pitch stays open to confirmation.
        scorer->hook.callback = &Hook;
        scorer->Process (tone.data(), tone.size(), nullptr, nullptr);
        std::vector<int32_t> candidates;
        for (int32_t p = 0; p < 128; ++p)
            if (scorer->pitchScores.confirmCandidate[static_cast<size_t> (p)])
                candidates.push_back (p);
        EXPECT_EQ (candidates, c.candidates);
    }
}

TEST (LearnedAdmissionScorerTest, MeasuredPitchFromUnsharedHarmonicsAndTheNetwork)
{
    const double rate = 44100.0;
    const double binHz = rate / 8192.0;
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (rate), true);
    scorer->networkPitch[52] = 52.2f;
    scorer->admittedScore[52] = 0.95f;
    // A symmetric peak reads exactly at its bin.
    const auto peakAt = [&] (int32_t bin) {
        // Replaces the whole long spectrum with one peak and returns the pitch at its centre. The
        // call has to come before the measurement it is meant for, and it discards the peak before
        // it.
        std::fill (scorer->longSpectrum.begin(), scorer->longSpectrum.end(), 0.0f);
        scorer->longSpectrum[static_cast<size_t> (bin)] = 1.0f;
        scorer->longSpectrum[static_cast<size_t> (bin - 1)] = 0.5f;
        scorer->longSpectrum[static_cast<size_t> (bin + 1)] = 0.5f;
        return 69.0 + 12.0 * std::log2 (bin * binHz / 440.0);
    };

    std::fill (scorer->longSpectrum.begin(), scorer->longSpectrum.end(), 0.0f);
    // Without any peak the harmonics give the integer pitch, and the result is halfway to the
    // network's estimate: 0.5 * 52 + 0.5 * 52.2 = 52.1.
    EXPECT_FLOAT_EQ (scorer->MeasureHarmonicPitch (52), 0.5f * 52.0f + 0.5f * 52.2f);

    // Harmonic 1 about 0.22 semitone sharp.
    const double sharp = peakAt (31);
    EXPECT_NEAR (sharp, 52.22, 0.01);
    // Bin 31 is 166.9 Hz, or 52.22, so the result moves to about 52.21.
    EXPECT_NEAR (scorer->MeasureHarmonicPitch (52), 0.5 * sharp + 0.5 * 52.2, 1e-5);

    // Another admitted pitch whose second partial is this harmonic takes it over, unless it is much weaker.
    scorer->admittedScore[45] = 0.0f;
    // Pitch 40 is an octave below 52, so its second partial shares this harmonic. At a score of
    // 0.3 against 0.95 the harmonic is left out and the measurement falls back to 52, while at 0.2
    // the other pitch is too weak to claim it.
    scorer->admittedScore[40] = 0.3f;
    EXPECT_NEAR (scorer->MeasureHarmonicPitch (52), 0.5 * 52.0 + 0.5 * 52.2, 1e-5);
    scorer->admittedScore[40] = 0.2f;
    EXPECT_NEAR (scorer->MeasureHarmonicPitch (52), 0.5 * sharp + 0.5 * 52.2, 1e-5);

    // 0.77 semitone off lies in the search window but too far from the pitch.
    EXPECT_NEAR (peakAt (32), 52.77, 0.01);
    EXPECT_FLOAT_EQ (scorer->MeasureHarmonicPitch (52), 0.5f * 52.0f + 0.5f * 52.2f);
}

TEST (LearnedAdmissionScorerTest, AdjacentAdmittedPitchesMeasuringAlikeKeepTheStronger)
{
    struct Case
    {
        const char* name;
        float pitch64, pitch65, score64, score65;
        bool keep64, keep65;
    };
    // Pitches 0.22 apart count as the same note heard twice, and the lower score is withdrawn; at
    // 0.40 apart both stay. On equal scores the upper one is kept, unlike the admissions, where
    // the lower pitch wins a tie.
    const Case cases[] {
        { "65 stronger", 64.40f, 64.62f, 0.92f, 0.95f, false, true },
        { "64 stronger", 64.40f, 64.62f, 0.97f, 0.95f, true, false },
        { "equal", 64.40f, 64.62f, 0.95f, 0.95f, false, true },
        { "apart", 64.20f, 64.60f, 0.92f, 0.95f, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
        auto& scores = scorer->pitchScores;
        scores.admitted[64] = scores.admitted[65] = true;
        scores.admission[64] = c.score64;
        scores.admission[65] = c.score65;
        scorer->measuredPitch[64] = c.pitch64;
        scorer->measuredPitch[65] = c.pitch65;
        scorer->WithdrawAdjacentDuplicates();
        EXPECT_EQ (scores.admitted[64], c.keep64);
        EXPECT_EQ (scores.admitted[65], c.keep65);
    }
}

TEST (LearnedAdmissionScorerTest, TheSinkSeesEveryNetworkInputOfTheHop)
{
    ScorerTestWeights nets;
    // The confirm network answers close to 0, so nothing is confirmed, yet its inputs are still
    // built and reported to the sink.
    nets.Constant (ScorerTestWeights::fast, 10.0f).Constant (ScorerTestWeights::confirm, -10.0f);
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true, nets.Weights());
    const auto tone = Tone (44100.0, 196.0);
    // Keeps any note from starting. A pitch that holds a note is not checked for confirmation, and
    // the count of 49 below needs all of them open.
    scorer->hook.callback = &Hook;
    scorer->Process (tone.data(), tone.size() - 128, nullptr, nullptr);
    std::vector<ScorerFeatureRow> rows;
    std::vector<std::vector<float>> values;
    struct Log
    {
        std::vector<ScorerFeatureRow>* rows;
        std::vector<std::vector<float>>* values;
    } log { &rows, &values };
    scorer->featureSink = { [] (void* context, const ScorerFeatureRow& row) {
                               auto& l = *static_cast<Log*> (context);
                               l.rows->push_back (row);
                               // The values are copied in parallel to the rows, because the
                               // pointer inside a stored row is not something to read after the
                               // callback has returned.
                               l.values->emplace_back (row.values, row.values + row.count);
                           },
                            &log };
    scorer->Process (tone.data() + tone.size() - 128, 128, nullptr, nullptr);

    // Filled when the candidate row of pitch 42 is met. The comparisons below rely on that row
    // coming before the confirm and fine-pitch rows of the same hop.
    std::vector<float> candidate42;
    int32_t confirms = 0;
    std::vector<int32_t> finePitches;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        EXPECT_EQ (row.time, scorer->sampleCount);
        if (row.kind == ScorerFeatureKind::candidate && row.pitch == 42)
            candidate42 = values[i];
        if (row.kind == ScorerFeatureKind::confirm)
        {
            EXPECT_EQ (row.count, 505);
            // The confirmation input repeats the short-window part of the candidate record.
            if (row.pitch == 42)
            {
                EXPECT_TRUE (std::equal (values[i].begin(), values[i].begin() + 342, candidate42.begin() + 342));
            }
            ++confirms;
        }
        if (row.kind == ScorerFeatureKind::finePitch)
        {
            EXPECT_EQ (row.count, 684);
            finePitches.push_back (row.pitch);
            if (row.pitch == 42)
            {
                // The fine-pitch input is the first 684 values of the candidate record, the parts
                // of both windows without the history.
                EXPECT_TRUE (std::equal (values[i].begin(), values[i].end(), candidate42.begin()));
            }
        }
    }
    // Every pitch without a note that scores above 0.5 is checked for confirmation; the six admitted are refined.
    EXPECT_EQ (confirms, 49);
    EXPECT_EQ (finePitches, (std::vector<int32_t> { 40, 41, 42, 43, 44, 45 }));
}

TEST (LearnedAdmissionScorerTest, ASingleHeldNoteOnTheMonophonicPitchGetsAttackAndRepeatScores)
{
    const double rate = 44100.0;
    ScorerTestWeights nets;
    nets.Constant (ScorerTestWeights::fast, 10.0f)
        .Constant (ScorerTestWeights::presence, 3.0f)
        .Constant (ScorerTestWeights::attack, 1.0f)
        .Constant (ScorerTestWeights::repeat, -1.0f);
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (rate), true, nets.Weights());
    const auto tone = Tone (rate, 440.0 * std::pow (2.0, (52.0 - 69.0) / 12.0));
    // 40..45 take the admissions: keep them from starting notes and 52 from being released meanwhile.
    scorer->hook.callback = &Hook;
    // Pitch 52 is not among the six admitted, so with the usual hold of 9 hops it would be
    // released before the loop ends.
    scorer->holdHops = 1000;
    // 24 hops are 3072 samples, more than the window of 2816, so the window is full of the tone
    // before the note is planted.
    scorer->Process (tone.data(), 24 * 128, nullptr, nullptr);
    Hold (*scorer, 52, 5, 128);
    scorer->slots[52].pitch = 52.0f;

    std::vector<bool> repeatScored;
    for (size_t hop = 24; hop < 40; ++hop)
    {
        // The monophonic part reports the held note for the hop about to end.
        scorer->monoTime = scorer->sampleCount + 128;
        scorer->monoVoiced = true;
        scorer->monoPitch = 52.02f;
        scorer->monoClarity = 0.95f;
        scorer->monoHarmonicity = 0.5f;
        scorer->Process (tone.data() + hop * 128, 128, nullptr, nullptr);
        const auto& scores = scorer->pitchScores;
        ASSERT_TRUE (scores.attackScored[52]) << hop;
        EXPECT_FLOAT_EQ (scores.attack[52], 1.0f / (1.0f + std::exp (-1.0f)));
        EXPECT_FLOAT_EQ (scores.second[52], 1.0f / (1.0f + std::exp (-3.0f)));
        EXPECT_FLOAT_EQ (scorer->noteScores[52].secondScore, scores.second[52]);
        // Recorded on each hop and compared after the loop, because the hop on which repeat
        // scoring begins is what matters, not just that it happens.
        repeatScored.push_back (scores.repeatScored[52]);
        if (scores.repeatScored[52])
        {
            EXPECT_FLOAT_EQ (scores.repeat[52], 1.0f / (1.0f + std::exp (1.0f)));
            EXPECT_FLOAT_EQ (scores.learnedRepeat[52], scores.repeat[52]);
        }
        // Nothing else is attack- or repeat-scored, and no held note's pitch is confirmed.
        EXPECT_FALSE (scores.attackScored[64]);
        EXPECT_FALSE (scores.confirmCandidate[52]);
    }
    // The repeat history needs snapshots 25 ms (9 hops) back before all four are found.
    const std::vector<bool> expected { false, false, false, false, false, false, false, false, false, true, true,
                                       true, true, true, true, true };
    EXPECT_EQ (repeatScored, expected);
    // The learned key comes from a counter of its own that starts at 1, while the repeat history
    // is tied to the note key 5 that was planted.
    EXPECT_EQ (scorer->slots[52].learnedKey, 1u);
    EXPECT_EQ (scorer->nextLearnedKey, 2u);
    EXPECT_EQ (scorer->repeatHistory.key, 5u);
}

TEST (LearnedAdmissionScorerTest, TheMonophonicPartVetoesConfirmationsNearItsPitch)
{
    struct Case
    {
        const char* name;
        bool mono;
        float pitch, clarity, harmonicity;
        bool voiceNear;
        bool confirmed;
    };
    // The veto turns round with the distance. When the monophonic pitch is on the candidate, a
    // clarity of 0.95 blocks and 0.98 lets it through. A semitone away a clear result blocks, 0.92
    // but not 0.85. Further off the harmonicity decides, 0.2 but not 0.1. A tracker voice near the
    // candidate blocks even without a current monophonic result.
    const Case cases[] {
        { "no monophonic result", false, 0.0f, 0.0f, 0.0f, false, true },
        { "on the pitch, unsure", true, 60.3f, 0.95f, 0.5f, false, false },
        { "on the pitch, sure", true, 60.3f, 0.98f, 0.5f, false, true },
        { "between semitones", true, 60.6f, 0.8f, 0.5f, false, false },
        { "a semitone off, unsure", true, 61.0f, 0.85f, 0.5f, false, true },
        { "a semitone off, sure", true, 61.0f, 0.92f, 0.5f, false, false },
        { "far, strong", true, 64.0f, 0.98f, 0.2f, false, false },
        { "far, weak", true, 64.0f, 0.98f, 0.1f, false, true },
        { "a tracker voice on it", false, 0.0f, 0.0f, 0.0f, true, false },
    };
    const auto tone = Tone (44100.0, 196.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScorerTestWeights nets;
        nets.Constant (ScorerTestWeights::fast, 10.0f).Constant (ScorerTestWeights::confirm, 10.0f).Constant (ScorerTestWeights::presence, 10.0f);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true, nets.Weights());
        scorer->Process (tone.data(), tone.size() - 128, nullptr, nullptr);
        // Only pitch 60 has no note, so only it can be confirmed.
        for (int32_t p = 40; p <= 88; ++p)
            if (p != 60)
                Hold (*scorer, p, static_cast<uint64_t> (p), 128);
        // A time of 0 does not match the end of the hop, so the monophonic values are ignored in
        // the cases without a result.
        scorer->monoTime = c.mono ? scorer->sampleCount + 128 : 0;
        scorer->monoVoiced = c.mono;
        scorer->monoPitch = c.pitch;
        scorer->monoClarity = c.clarity;
        scorer->monoHarmonicity = c.harmonicity;
        scorer->monoContinuesVoice = c.voiceNear;
        scorer->monoVoicePitch = c.voiceNear ? 60.5f : 0.0f;
        scorer->Process (tone.data() + tone.size() - 128, 128, nullptr, nullptr);
        EXPECT_EQ (scorer->pitchScores.confirmCandidate[60], c.confirmed);
        // The veto removes the candidate flag only; the confirm score itself is still computed and
        // stays high.
        EXPECT_GT (scorer->pitchScores.confirm[60], 0.999f);
    }

    // A conflict holds for three hops after the monophonic part moves away.
    ScorerTestWeights nets;
    nets.Constant (ScorerTestWeights::fast, 10.0f).Constant (ScorerTestWeights::confirm, 10.0f).Constant (ScorerTestWeights::presence, 10.0f);
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true, nets.Weights());
    scorer->Process (tone.data(), 30 * 128, nullptr, nullptr);
    for (int32_t p = 40; p <= 88; ++p)
        if (p != 60)
            Hold (*scorer, p, static_cast<uint64_t> (p), 128);
    // Set once and not advanced in the loop, so the monophonic result is current for the first of
    // the five hops and out of date afterwards.
    scorer->monoTime = scorer->sampleCount + 128;
    scorer->monoVoiced = true;
    scorer->monoPitch = 61.0f;
    scorer->monoClarity = 0.92f;
    std::vector<bool> confirmed;
    for (size_t hop = 30; hop < 35; ++hop)
    {
        scorer->Process (tone.data() + hop * 128, 128, nullptr, nullptr);
        confirmed.push_back (scorer->pitchScores.confirmCandidate[60]);
    }
    // The hop of the conflict is itself the first of the three blocked ones. Five hops are also
    // fewer than the hold of 9, so the planted notes stay in place throughout.
    EXPECT_EQ (confirmed, (std::vector<bool> { false, false, false, true, true }));
}

namespace
{
    // An admitted pitch without a note, at its integer pitch, with its scores for this hop.
    void Pending (LearnedAdmissionScorer& scorer, int32_t p, int32_t presentHops, float score, float second)
    {
        // The slot keeps noteKey 0, which is what makes the pitch pending instead of sounding. The
        // count of present hops is planted, so StartNotes can judge the pitch without the earlier
        // hops having run.
        const auto i = static_cast<size_t> (p);
        scorer.slots[i].presentHops = presentHops;
        scorer.slots[i].pitch = static_cast<float> (p);
        scorer.pitchScores.admitted[i] = true;
        scorer.pitchScores.admission[i] = score;
        scorer.pitchScores.second[i] = second;
        scorer.admittedScore[i] = score;
    }

    std::vector<int32_t> Sounding (const LearnedAdmissionScorer& scorer)
    {
        // A nonzero noteKey is the mark of a sounding note. Pending pitches have slot data as
        // well, but key 0.
        std::vector<int32_t> pitches;
        for (int32_t p = 0; p < 128; ++p)
            if (scorer.slots[static_cast<size_t> (p)].noteKey != 0)
                pitches.push_back (p);
        return pitches;
    }

    struct VetoLog
    {
        bool refuse = true;
        std::vector<std::tuple<int32_t, int32_t, uint64_t, bool>> calls;

        static bool Ask (void* context, int32_t note, int32_t kind, uint64_t time, bool octaveBelow)
        {
            auto& log = *static_cast<VetoLog*> (context);
            log.calls.emplace_back (note, kind, time, octaveBelow);
            // True refuses the start, so one log can serve for both answers while recording what
            // it was asked.
            return log.refuse;
        }
    };
}

TEST (LearnedAdmissionScorerTest, AChordStartsOnItsSecondLoudHopAndEndsOnTheSecondSilentOne)
{
    struct Case
    {
        const char* name;
        double rate;
        float bias;
        bool veto;
        bool sounds;
    };
    const Case cases[] {
        { "44.1 kHz", 44100.0, 10.0f, false, true },
        { "48 kHz", 48000.0, 10.0f, false, true },
        { "low scores", 44100.0, -10.0f, false, false },
        { "refusing veto copied at construction", 44100.0, 10.0f, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<HarmonicTone> tones;
        for (const int32_t note : { 52, 57, 62, 67, 71, 76 })
            tones.push_back ({ note, 0.05f, 0, 1.5f });
        const auto chord = RenderHarmonicTones (tones, 12 * 128, static_cast<int32_t> (c.rate));
        ScorerTestWeights nets;
        nets.Constant (ScorerTestWeights::fast, c.bias).Constant (ScorerTestWeights::presence, c.bias);
        VetoLog veto;
        auto& current = live::CurrentTrackerConstructionHook();
        // The hook is installed only while the scorer is built. The scorer has its own copy with a
        // pointer to veto, which is declared first and therefore outlives it.
        const auto saved = current;
        if (c.veto)
            current = { &veto, &VetoLog::Ask };
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (c.rate), true, nets.Weights());
        current = saved;

        FrameLog log;
        scorer->Process (chord.data(), chord.size(), &FrameLog::Add, &log);
        scorer->Process (nullptr, 2 * 128, &FrameLog::Add, &log);
        ASSERT_EQ (log.frames.size(), 14u);
        if (! c.sounds)
        {
            for (const auto& frame : log.frames)
                EXPECT_EQ (frame.count, 0);
            // With low scores no pitch ever becomes ready to start, so the silence there comes
            // from the scores. In the veto case the calls prove that pitches were ready and were
            // refused.
            EXPECT_EQ (! veto.calls.empty(), c.veto);
            continue;
        }
        // Scores above 0.98 and 0.95 lower the start requirement to two admitted hops; equal scores start the
        // lowest pitches first.
        EXPECT_EQ (log.frames[0].count, 0);
        for (size_t hop = 1; hop < 13; ++hop)
        {
            const auto& frame = log.frames[hop];
            ASSERT_EQ (frame.count, 6) << hop;
            for (int32_t k = 0; k < 6; ++k)
            {
                EXPECT_EQ (frame.notes[k].key, static_cast<uint64_t> (k + 1));
                // The networks ignore the audio and score all pitches alike, so the notes are the
                // six lowest of the range and not those of the rendered chord.
                EXPECT_EQ (frame.notes[k].note, 40 + k);
                // The start time is when the pitch was first seen, at the end of the first hop,
                // and not the second hop on which the note began to sound.
                EXPECT_EQ (frame.notes[k].startTime, 128u);
            }
        }
        // Still reported on the first silent hop, released on the second and locked out.
        EXPECT_EQ (log.frames[13].count, 0);
        for (int32_t p = 40; p < 46; ++p)
            EXPECT_EQ (scorer->reentryLockout[static_cast<size_t> (p)], 6) << p;
    }
}

TEST (LearnedAdmissionScorerTest, AbsentNotesReleaseAfterTheHoldOrTwoHopsWhenMarked)
{
    struct Case
    {
        const char* name;
        bool guided, mark;
        float releaseMs;
        int32_t releasedOnHop, lockout;
    };
    // An unmarked note lasts the full hold of 9 hops and leaves no lockout. A marked one goes
    // after 2 hops, or after the hold if that is shorter, and is locked out for 6.
    const Case cases[] {
        { "unmarked", true, false, 24.0f, 9, 0 },
        { "marked", true, true, 24.0f, 2, 6 },
        { "marked, one-hop hold", true, true, 1.0f, 1, 6 },
        { "unmarked, not guided", false, false, 24.0f, 9, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = StreamConfig (44100.0);
        config.releaseMilliseconds = c.releaseMs;
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (config, c.guided);
        Hold (*scorer, 60, 3, 1000);
        // A recognisable old value: a guided release has to overwrite it, and an unguided one has
        // to leave it as it is.
        scorer->releaseSnapshots[60].releasedAt = 7;
        int32_t releasedOn = 0;
        for (int32_t hop = 1; hop <= 12 && releasedOn == 0; ++hop)
        {
            // The phase is called directly, so the clock that Process would advance is moved by
            // hand. Released on hop 9, the note ends at 5000 + 9 * 128 = 6152 and was held for
            // 5152 samples.
            scorer->sampleCount = 5000 + 128 * static_cast<uint64_t> (hop);
            scorer->fastRelease[60] = c.mark;
            scorer->ReleaseOrRefreshSlots();
            if (scorer->slots[60].noteKey == 0)
                releasedOn = hop;
        }
        EXPECT_EQ (releasedOn, c.releasedOnHop);
        EXPECT_EQ (scorer->reentryLockout[60], c.lockout);
        EXPECT_EQ (scorer->slots[60].absentHops, 0);
        // Only a guided scorer keeps a snapshot of what it released.
        const auto& snapshot = scorer->releaseSnapshots[60];
        EXPECT_EQ (snapshot.releasedAt, c.guided ? 5000u + 128u * static_cast<uint64_t> (c.releasedOnHop) : 7u);
        if (c.guided)
        {
            EXPECT_EQ (snapshot.heldFor, snapshot.releasedAt - 1000u);
            EXPECT_FLOAT_EQ (snapshot.releasedPitch, 60.1f);
            EXPECT_TRUE (snapshot.releasedHighScore);
        }
    }
}

TEST (LearnedAdmissionScorerTest, TheHighScoreLatchNeedsTwoAdmittedHopsAboveTheLimitInARow)
{
    struct Case
    {
        const char* name;
        bool guided;
        std::vector<float> scores;
        bool latched;
    };
    // A score of 0.98 counts and 0.97 does not, and one hop below the limit starts the count
    // again, so the two high hops of the interrupted case never add up. Without guidance the latch
    // is not set at all.
    const Case cases[] {
        { "two high", true, { 0.98f, 0.98f }, true },
        { "one high", true, { 0.5f, 0.98f }, false },
        { "interrupted", true, { 0.98f, 0.97f, 0.98f }, false },
        { "not guided", false, { 0.98f, 0.98f, 0.98f }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), c.guided);
        Hold (*scorer, 60, 3, 1000);
        // Hold plants a note that is already latched, which would hide the result.
        scorer->slots[60].highScoreLatched = false;
        for (const float score : c.scores)
        {
            scorer->pitchScores.admitted[60] = true;
            scorer->pitchScores.admission[60] = score;
            scorer->ReleaseOrRefreshSlots();
        }
        EXPECT_EQ (scorer->slots[60].highScoreLatched, c.latched);
    }
}

TEST (LearnedAdmissionScorerTest, RefreshSetsAPendingPitchAndSmoothsASoundingOne)
{
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), false);
    Hold (*scorer, 60, 3, 1000);
    scorer->slots[60].pitch = 60.0f;
    // Some absent hops to begin with, so the check below shows that an admitted hop clears the
    // count instead of lowering it.
    scorer->slots[60].absentHops = 3;
    std::vector<float> pitches;
    for (int32_t hop = 0; hop < 2; ++hop)
    {
        scorer->sampleCount = 4000 + 128 * static_cast<uint64_t> (hop);
        for (const int32_t p : { 60, 70 })
        {
            scorer->pitchScores.admitted[static_cast<size_t> (p)] = true;
            scorer->measuredPitch[static_cast<size_t> (p)] = static_cast<float> (p) + 1.0f;
            scorer->harmonicLevel[static_cast<size_t> (p)] = 0.25f;
            scorer->pitchScores.admission[static_cast<size_t> (p)] = 0.93f;
        }
        scorer->ReleaseOrRefreshSlots();
        pitches.push_back (scorer->slots[60].pitch);
    }
    // A one-semitone jump moves a sounding note 0.35 of the way per hop.
    EXPECT_FLOAT_EQ (pitches[0], 60.35f);
    // The step is taken from the remaining distance: 0.35 of 0.65 is 0.2275, added to 60.35.
    EXPECT_NEAR (pitches[1], 60.5775f, 1e-5);
    const auto& sounding = scorer->slots[60];
    EXPECT_EQ (sounding.absentHops, 0);
    // A sounding note's count stays at the 4 it was planted with, while the pending pitch below
    // counts up.
    EXPECT_EQ (sounding.presentHops, 4);
    EXPECT_FLOAT_EQ (sounding.level, 0.25f);
    EXPECT_FLOAT_EQ (sounding.admissionScore, 0.93f);
    // A pending pitch takes its measurement whole, is first seen on its first hop and counts its hops.
    const auto& pending = scorer->slots[70];
    EXPECT_FLOAT_EQ (pending.pitch, 71.0f);
    EXPECT_EQ (pending.firstSeenAt, 4000u);
    EXPECT_EQ (pending.presentHops, 2);
    EXPECT_EQ (pending.noteKey, 0u);
}

TEST (LearnedAdmissionScorerTest, OnlyAFundamentalThatGrewPassesTheOnsetCheck)
{
    const double rate = 44100.0;
    const double hz = 440.0 * std::pow (2.0, (40.0 - 69.0) / 12.0);
    struct Case
    {
        const char* name;
        int32_t startsBeforeEnd;
        bool checked;
    };
    // The check asks whether the fundamental has grown within the window. A tone that fills the
    // whole window has not, one that began 441 samples before its end has, and silence has nothing
    // to show growth in.
    const Case cases[] {
        { "steady", 100000, false },
        { "started 10 ms ago", 441, true },
        { "nothing", -1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (rate), true);
        ASSERT_TRUE (scorer->LearnedPathEnabled());
        const auto length = static_cast<int32_t> (scorer->longFrame.size());
        for (int32_t n = 0; n < length; ++n)
        {
            const int32_t age = length - 1 - n;
            scorer->longFrame[static_cast<size_t> (n)] = age < c.startsBeforeEnd ? static_cast<float> (0.1 * std::sin (2.0 * std::numbers::pi * hz * n / rate)) : 0.0f;
        }
        // The ring is written directly with its oldest sample first, so the write position has to
        // be 0 for the phase to read it in that order.
        scorer->frameWrite = 0;
        // Three admitted hops in a row, as the check belongs to a pitch that is still waiting to
        // start.
        for (int32_t hop = 0; hop < 3; ++hop)
        {
            scorer->pitchScores.admitted[40] = true;
            scorer->measuredPitch[40] = 40.0f;
            scorer->ReleaseOrRefreshSlots();
        }
        EXPECT_EQ (scorer->slots[40].onsetChecked, c.checked);
        EXPECT_EQ (scorer->slots[40].presentHops, 3);
    }
}

TEST (LearnedAdmissionScorerTest, LevelClampAndLockoutsWithdrawAdmissions)
{
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
    scorer->reentryLockout[41] = 3;
    scorer->reentryLockout[30] = 3;
    std::vector<bool> admitted41;
    for (const float rms : { 0.002f, 0.002f, 0.002f, 0.002f, 0.0005f })
    {
        // Fresh scores for each round, because the phase withdraws admissions in place and the
        // result of one round would carry over to the next.
        scorer->pitchScores = {};
        scorer->pitchScores.admitted[40] = scorer->pitchScores.admitted[41] = true;
        scorer->hopRms = rms;
        scorer->ClampAndCountDownLockouts();
        admitted41.push_back (scorer->pitchScores.admitted[41]);
        // Only the lockout sets this flag. On the fifth hop pitch 41 is withdrawn for its level,
        // and the flag stays false.
        EXPECT_EQ (scorer->pitchScores.suppressed[41], admitted41.size() <= 3);
        // Between a quarter of the floor and the floor nothing is admitted.
        EXPECT_EQ (scorer->pitchScores.admitted[40], rms > scorer->levelFloor);
    }
    EXPECT_EQ (admitted41, (std::vector<bool> { false, false, false, true, false }));
    // Pitches outside the range are not counted down.
    EXPECT_EQ (scorer->reentryLockout[30], 3);
}

TEST (LearnedAdmissionScorerTest, HeldNotesWhoseRecentHarmonicsFellAreMarkedForFastRelease)
{
    struct Case
    {
        const char* name;
        float hopShare;
        float level;
        bool admitted;
        bool onlyFundamental;
        bool marked;
    };
    // The recent hop is compared with the long window, harmonic by harmonic. A share of 0.5 marks
    // the note and 0.6 does not, and a single harmonic is too little evidence. An admitted note is
    // not marked, however far its harmonics fell.
    const Case cases[] {
        { "fell to half", 0.5f, 1.0f, false, false, true },
        { "fell to 0.6", 0.6f, 1.0f, false, false, false },
        { "one counted harmonic", 0.5f, 1.0f, false, true, false },
        { "admitted", 0.5f, 1.0f, true, false, false },
        // A hop this quiet marks without measuring.
        { "quiet", 1.0f, 0.2f, false, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
        Hold (*scorer, 60, 3, 0);
        Hold (*scorer, 72, 4, 0);
        scorer->pitchScores.admitted[72] = true;
        scorer->pitchScores.admitted[60] = c.admitted;
        scorer->analysisLevel = c.level * scorer->levelFloor;
        const double f0 = 440.0 * std::pow (2.0, (60.1 - 69.0) / 12.0);
        std::fill (scorer->longSpectrum.begin(), scorer->longSpectrum.end(), 0.0f);
        // Fills the long spectrum either up to 30 times the fundamental or only up to 1.5 times,
        // which leaves the first harmonic as the one with energy. For 263 Hz the short limit is
        // bin 73.
        const auto upTo = static_cast<size_t> ((c.onlyFundamental ? 1.5 : 30.0) * f0 * scorer->transformSize / 44100.0);
        std::fill (scorer->longSpectrum.begin(), scorer->longSpectrum.begin() + static_cast<std::ptrdiff_t> (upTo), 0.1f);
        std::fill (scorer->hopMagnitudes.begin(), scorer->hopMagnitudes.end(), 0.1f * c.hopShare);
        // Everything starts out marked, so the false values below show that the phase clears old
        // marks, both for an admitted note and for a pitch without one.
        scorer->fastRelease.fill (true);
        scorer->MarkWeakHarmonicSupport();
        EXPECT_EQ (scorer->fastRelease[60], c.marked);
        EXPECT_FALSE (scorer->fastRelease[72]);
        EXPECT_FALSE (scorer->fastRelease[61]);
        EXPECT_GE (scorer->magnitudeReference, 0.3f * scorer->levelFloor);
    }
}

TEST (LearnedAdmissionScorerTest, SlotPitchTrackingFollowsMovesAndFlagsCloseNeighbours)
{
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
    EXPECT_EQ (scorer->TrackSlotPitches().lowest, -1);

    // A glide of 0.1 semitone a hop renews the move stamp every third hop.
    Hold (*scorer, 76, 1, 0);
    scorer->slots[76].pitch = 76.0f;
    std::vector<uint64_t> moves;
    for (int32_t hop = 0; hop < 10; ++hop)
    {
        scorer->sampleCount = 128 * static_cast<uint64_t> (hop + 1);
        scorer->TrackSlotPitches();
        moves.push_back (scorer->slots[76].pitchMovedAt);
        scorer->slots[76].pitch += 0.1f;
    }
    // The stamp is renewed once the pitch has moved far enough from where it was last stamped: 0.2
    // semitone is too little and 0.3 is enough. The first hop stamps 128, and the fourth, at 4 *
    // 128, stamps 512.
    EXPECT_EQ (moves, (std::vector<uint64_t> { 128, 128, 128, 512, 512, 512, 896, 896, 896, 1280 }));
    EXPECT_FALSE (scorer->slots[76].hasCloseNeighbour);

    // Semitone neighbours below 590 Hz lie within 35 Hz; the flag outlives the neighbour.
    Hold (*scorer, 60, 2, 0);
    Hold (*scorer, 61, 3, 0);
    scorer->slots[60].pitch = 60.0f;
    scorer->slots[61].pitch = 60.0f;
    auto census = scorer->TrackSlotPitches();
    EXPECT_EQ (census.active, 3);
    EXPECT_EQ (census.lowest, 60);
    EXPECT_TRUE (scorer->slots[60].hasCloseNeighbour);
    EXPECT_TRUE (scorer->slots[61].hasCloseNeighbour);
    scorer->slots[61] = {};
    scorer->TrackSlotPitches();
    EXPECT_TRUE (scorer->slots[60].hasCloseNeighbour);

    // A well-scored pitch without a slot counts only above 0.5; a new note starts unflagged.
    for (const float score : { 0.5f, 0.6f })
    {
        // A changed key makes the slot hold a different note, so the flag from the round before
        // must not carry over.
        scorer->slots[76].noteKey += 10;
        scorer->pitchScores.admission[77] = score;
        scorer->TrackSlotPitches();
        EXPECT_EQ (scorer->slots[76].hasCloseNeighbour, score > 0.5f) << score;
    }
}

TEST (LearnedAdmissionScorerTest, HeldNotesMigrateToTheNearestAdmittedFreeNeighbour)
{
    struct Case
    {
        const char* name;
        int32_t maxNotes;
        std::vector<std::pair<int32_t, float>> held;
        std::vector<std::pair<int32_t, float>> admitted;
        std::vector<int32_t> sounding;
        // Where the first held note ends up.
        int32_t firstAt;
    };
    // A note moves to a neighbouring semitone when that pitch is admitted and measured close to
    // the note's own pitch: 0.45 away is near enough, 0.85 is not. With two targets the nearer one
    // wins, then the lower; with two sources the nearer one moves and the other stays. With
    // maxNotes at 1 only one of two possible moves is made.
    const Case cases[] {
        { "into the next semitone", 6, { { 64, 64.45f } }, { { 65, 64.9f } }, { 65 }, 65 },
        { "too far", 6, { { 64, 64.45f } }, { { 65, 65.3f } }, { 64 }, 64 },
        { "equal distances: the lower", 6, { { 64, 64.5f } }, { { 63, 64.0f }, { 65, 65.0f } }, { 63 }, 63 },
        { "the closer", 6, { { 64, 64.5f } }, { { 63, 63.9f }, { 65, 64.8f } }, { 65 }, 65 },
        { "two sources, one target: the closer moves", 6, { { 62, 61.2f }, { 60, 60.6f } }, { { 61, 61.0f } }, { 60, 61 }, 61 },
        { "one move per hop", 1, { { 60, 60.6f }, { 70, 70.6f } }, { { 61, 61.0f }, { 71, 71.0f } }, { 61, 70 }, 61 },
        { "admitted source stays", 6, { { 64, 64.45f } }, { { 64, 64.45f }, { 65, 64.5f } }, { 64 }, 64 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = StreamConfig (44100.0);
        config.maxNotes = c.maxNotes;
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (config, true);
        uint64_t key = 1;
        for (const auto& [p, pitch] : c.held)
        {
            // Keys are given in order, so key 1 identifies the first held note wherever it ends
            // up.
            Hold (*scorer, p, key++, 500);
            scorer->slots[static_cast<size_t> (p)].pitch = pitch;
        }
        for (const auto& [p, pitch] : c.admitted)
        {
            scorer->pitchScores.admitted[static_cast<size_t> (p)] = true;
            scorer->measuredPitch[static_cast<size_t> (p)] = pitch;
        }
        scorer->MigrateSlots();
        EXPECT_EQ (Sounding (*scorer), c.sounding);
        // The moved note keeps its key, age and smoothed pitch.
        const auto& moved = scorer->slots[static_cast<size_t> (c.firstAt)];
        EXPECT_EQ (moved.noteKey, 1u);
        EXPECT_EQ (moved.firstSeenAt, 500u);
        // The pitch is still the held one and not the target's measurement, so the move itself
        // causes no jump in the reported pitch.
        EXPECT_FLOAT_EQ (moved.pitch, c.held[0].second);
    }
}

TEST (LearnedAdmissionScorerTest, APendingPitchStartsAfterTheHopsItsEvidenceRequires)
{
    struct Case
    {
        const char* name;
        int32_t presentHops;
        float score, second;
        bool confirmed, otherEstablished, monoAgrees, octaveBelowReleased, neighbourSounds;
        bool starts;
    };
    // The usual requirement is 4 present hops, and evidence lowers it: very strong scores, or a
    // confirmation backed by the monophonic part, to 2, and a confirmation beside an established
    // note to 3. A confirmation without that backing is not tested here. A recent release an
    // octave below or a sounding neighbour holds the pitch back although its count would otherwise
    // do.
    const Case cases[] {
        { "plain, 3 hops", 3, 0.95f, 0.5f, false, false, false, false, false, false },
        { "plain, 4 hops", 4, 0.95f, 0.5f, false, false, false, false, false, true },
        { "strong scores, 2 hops", 2, 0.99f, 0.96f, false, false, false, false, false, true },
        { "strong scores, 1 hop", 1, 0.99f, 0.96f, false, false, false, false, false, false },
        { "confirmed beside an established note, 3 hops", 3, 0.95f, 0.5f, true, true, false, false, false, true },
        { "established note without confirmation", 3, 0.95f, 0.5f, false, true, false, false, false, false },
        { "confirmed, monophonic agreement, 2 hops", 2, 0.95f, 0.5f, true, false, true, false, false, true },
        { "an octave above a recent release", 3, 0.95f, 0.5f, true, true, true, true, false, false },
        { "a sounding neighbour", 3, 0.95f, 0.5f, true, true, false, false, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
        const uint64_t now = 44100;
        scorer->sampleCount = now;
        Pending (*scorer, 64, c.presentHops, c.score, c.second);
        scorer->pitchScores.confirmCandidate[64] = c.confirmed;
        uint64_t key = 1;
        if (c.otherEstablished)
        {
            Hold (*scorer, 50, key++, 0);
            scorer->pitchScores.admitted[50] = true;
            scorer->pitchScores.admission[50] = 0.95f;
        }
        if (c.monoAgrees)
        {
            scorer->monoTime = now;
            scorer->monoVoiced = true;
            scorer->monoClarity = 0.98f;
            scorer->monoHarmonicity = 0.2f;
            scorer->monoPitch = 64.1f;
        }
        if (c.octaveBelowReleased)
            scorer->releaseSnapshots[52] = { now - 8820, 52.0f, 4410, false, {} };
        if (c.neighbourSounds)
        {
            Hold (*scorer, 65, key++, 0);
            // The note sits in slot 65 but has drifted to 64.6, within a semitone of the pending
            // pitch.
            scorer->slots[65].pitch = 64.6f;
        }
        scorer->StartNotes();
        EXPECT_EQ (scorer->slots[64].noteKey != 0, c.starts);
        if (c.starts)
        {
            // The key comes from the scorer's own counter, which the planted notes did not
            // advance, so it is 1 even where another note already has that key.
            EXPECT_EQ (scorer->slots[64].noteKey, 1u);
            EXPECT_EQ (scorer->nextNoteKey, 2u);
            EXPECT_EQ (scorer->slots[64].attackAt, now);
            EXPECT_EQ (scorer->startedAt[64], now);
        }
    }
}

TEST (LearnedAdmissionScorerTest, StartsGoBestFirstUpToMaxNotesAndAskTheVeto)
{
    // Equal scores: the lower pitch first; a higher score wins whatever its pitch.
    {
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
        Pending (*scorer, 60, 4, 0.95f, 0.5f);
        Pending (*scorer, 64, 4, 0.95f, 0.5f);
        Pending (*scorer, 70, 4, 0.96f, 0.5f);
        scorer->StartNotes();
        // Keys are handed out in the order of the starts, so they show which pitch was chosen
        // first.
        EXPECT_EQ (scorer->slots[70].noteKey, 1u);
        EXPECT_EQ (scorer->slots[60].noteKey, 2u);
        EXPECT_EQ (scorer->slots[64].noteKey, 3u);
        scorer->WriteOutputList();
        ASSERT_EQ (scorer->frame.count, 3);
        EXPECT_EQ (scorer->frame.notes[0].note, 60);
        // The output list is sorted by pitch and not by start, so the first note to start, 70 with
        // key 1, comes last.
        EXPECT_EQ (scorer->frame.notes[2].key, 1u);
    }

    // Slots already full: nothing starts, and the list still reports what sounds.
    {
        auto config = StreamConfig (44100.0);
        config.maxNotes = 2;
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (config, true);
        Hold (*scorer, 45, 8, 0);
        Hold (*scorer, 80, 9, 0);
        // Long enough present and with top scores, so only the lack of a free place can keep it
        // from starting.
        Pending (*scorer, 60, 4, 0.99f, 0.99f);
        scorer->StartNotes();
        scorer->WriteOutputList();
        EXPECT_EQ (Sounding (*scorer), (std::vector<int32_t> { 45, 80 }));
        EXPECT_EQ (scorer->frame.count, 2);
    }

    // The veto is asked about each better candidate, told whether the octave below sounds; a refusal holds only
    // that pitch back.
    for (const bool refuse : { true, false })
    {
        SCOPED_TRACE (refuse);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
        VetoLog veto;
        veto.refuse = refuse;
        scorer->hook = { &veto, &VetoLog::Ask };
        scorer->sampleCount = 9000;
        // Note 48 is an octave below the pending 60, which is why the veto is told true in its
        // last argument.
        Hold (*scorer, 48, 5, 0);
        Pending (*scorer, 60, 4, 0.95f, 0.5f);
        scorer->StartNotes();
        ASSERT_FALSE (veto.calls.empty());
        EXPECT_EQ (veto.calls[0], std::make_tuple (60, 0, uint64_t { 9000 }, true));
        EXPECT_EQ (scorer->slots[60].noteKey != 0, ! refuse);
    }
}
