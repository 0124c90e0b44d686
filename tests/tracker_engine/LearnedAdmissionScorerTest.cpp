#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // What the legato stream builds its tracker with.
    GuitarTrackerConfig StreamConfig (double rate)
    {
        return { rate, 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 };
    }

    std::string ConstructionError (const GuitarTrackerConfig& config)
    {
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

    bool Hook (void*, int32_t, int32_t, uint64_t, bool) { return true; }
}

TEST (LearnedAdmissionScorerTest, CompletesTheConfigurationAndDerivesSizes)
{
    struct Case
    {
        const char* name;
        GuitarTrackerConfig config;
        int32_t window, transform, shortWindow, shortTransform, confirmHops, holdHops, hopsPer32Ms, history;
    };
    auto zeroHold = StreamConfig (44100.0);
    zeroHold.releaseMilliseconds = 0.0f;
    auto explicitSizes = StreamConfig (48000.0);
    explicitSizes.windowSize = 4096;
    explicitSizes.confirmHops = 7;
    explicitSizes.hopSize = 256;
    const Case cases[] {
        { "44.1 kHz", StreamConfig (44100.0), 2816, 8192, 1408, 4096, 4, 9, 11, 45 },
        { "48 kHz", StreamConfig (48000.0), 3072, 8192, 1536, 4096, 4, 9, 12, 49 },
        { "no hold", zeroHold, 2816, 8192, 1408, 4096, 4, 1, 11, 45 },
        { "explicit sizes", explicitSizes, 4096, 8192, 2048, 4096, 7, 5, 6, 25 },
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
    }
}

TEST (LearnedAdmissionScorerTest, AnalyserWindowsArePeriodicHannAtSampleEntries)
{
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
    for (const auto* window : { &scorer->longAnalyser.window, &scorer->shortAnalyser.window })
    {
        const auto w = window->size();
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
    auto explicitDefaults = StreamConfig (48000.0);
    explicitDefaults.windowSize = 3072;
    explicitDefaults.confirmHops = 4;
    auto longerWindow = StreamConfig (48000.0);
    longerWindow.windowSize = 4096;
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
    auto& slot = live::CurrentTrackerConstructionHook();
    const auto saved = slot;
    slot = { &context, &Hook };
    const auto hooked = std::make_unique<LearnedAdmissionScorer> (StreamConfig (48000.0), true);

    std::unique_ptr<LearnedAdmissionScorer> elsewhere;
    std::thread ([&] { elsewhere = std::make_unique<LearnedAdmissionScorer> (StreamConfig (48000.0), true); }).join();
    slot = saved;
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

    scorer->Reset();

    EXPECT_EQ (scorer->hintKey, 0u);
    EXPECT_EQ (scorer->hintNote, -1);
    EXPECT_EQ (scorer->hintPitch, 0.0f);
    EXPECT_EQ (scorer->monoTime, 0u);
    EXPECT_FALSE (scorer->monoVoiced);
    EXPECT_FALSE (scorer->monoContinuesVoice);
    EXPECT_TRUE (scorer->trackerStockConfiguration);
    EXPECT_TRUE (scorer->stockConfiguration);
    EXPECT_EQ (scorer->captureRing[17], 0.0f);
    EXPECT_EQ (scorer->captureWrite, 0);
    EXPECT_EQ (scorer->sampleCount, 0u);
    EXPECT_EQ (scorer->hopPhase, 0);
    EXPECT_EQ (scorer->nextNoteKey, 1u);
    EXPECT_EQ (scorer->longFrame[100], 0.0f);
    EXPECT_EQ (scorer->longBands[3], 0.0);
    EXPECT_EQ (scorer->shortGrid[4], 0.0);
    ASSERT_EQ (scorer->gridHistory.size(), 45u);
    for (const auto& record : scorer->gridHistory)
    {
        for (const float bin : record.bins)
            ASSERT_EQ (bin, 0.0f);
        EXPECT_EQ (record.tail[0], -1.0f);
        EXPECT_EQ (record.tail[1], -1.0f);
    }
    EXPECT_EQ (scorer->gridPosition, 0);
    EXPECT_EQ (scorer->frame.count, 0);
    EXPECT_EQ (scorer->frame.notes[1].key, 0u);
    EXPECT_EQ (scorer->noteScores[64].score, 0.0f);
    EXPECT_EQ (scorer->noteScores[64].released, 0);
    EXPECT_EQ (scorer->noteStrikeTimes[64], 0u);

    EXPECT_EQ (scorer->holdHops, 9);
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
        scorer->noteScores[60].score = 0.7f;
        scorer->hopStep = { [] (void* context, LearnedAdmissionScorer& s) {
                               static_cast<Hops*> (context)->passTimes.push_back (s.frame.time);
                               // Cleared before the step.
                               EXPECT_EQ (s.noteScores[60].score, 0.0f);
                               s.frame.count = 1;
                           },
                            &hops };
        const auto callback = [] (void* context, const CoreFrame* frame) {
            EXPECT_EQ (frame->count, 1);
            static_cast<Hops*> (context)->callbackCounts.push_back (frame->time);
        };

        // A hop of 124 halves, then four samples the input clamps or zeroes.
        std::vector<float> samples (128, 0.5f);
        samples[124] = std::numeric_limits<float>::quiet_NaN();
        samples[125] = -std::numeric_limits<float>::infinity();
        samples[126] = 20.0f;
        samples[127] = -17.5f;
        scorer->Process (samples.data(), 100, callback, &hops);
        EXPECT_TRUE (hops.passTimes.empty());
        scorer->Process (samples.data() + 100, 28, callback, &hops);
        ASSERT_EQ (hops.passTimes, std::vector<uint64_t> { 128 });
        EXPECT_EQ (hops.callbackCounts, std::vector<uint64_t> { 128 });
        EXPECT_EQ (scorer->frame.time, 128u);
        EXPECT_NEAR (scorer->frame.hopLevel, std::sqrt ((124 * 0.25 + 256.0 + 256.0) / 128.0), 1e-6);
        const float last[] { 0.0f, 0.0f, 16.0f, -16.0f };
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (scorer->longFrame[static_cast<size_t> (124 + i)], last[i]);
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

TEST (LearnedAdmissionScorerTest, WithoutAStepAHopReportsNoNotes)
{
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StreamConfig (44100.0), true);
    scorer->frame.count = 3;
    scorer->noteScores[64].score = 1.0f;
    const std::vector<float> tone (256, 0.25f);
    scorer->Process (tone.data(), tone.size(), nullptr, nullptr);
    EXPECT_EQ (scorer->frame.count, 0);
    EXPECT_EQ (scorer->frame.time, 256u);
    EXPECT_FLOAT_EQ (scorer->frame.hopLevel, 0.25f);
    EXPECT_EQ (scorer->noteScores[64].score, 0.0f);
}
