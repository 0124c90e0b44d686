/*
 * Drives the admission history and its network in four steps: hops appended by hand, the features
 * built from them, the network's score on those features, and a whole tracker run on rendered
 * audio. A hop joins the monophonic estimate, the scorer's table and the reported frame, and the
 * features describe the newest hop and its look-backs, so hops must be appended in time order
 * before features are built. The tests read the tracker's and the history's members directly, and
 * feature and weight positions are written as bare indices, so a change of layout has to be
 * carried through here.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScriptedScorer.h"
#include "tests/support/tracker_engine/StockTrackerConfig.h"
#include "tracker_engine/core_tracker/AdmissionNetwork.h"
#include "tracker_engine/core_tracker/GuitarTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
    CoreFrame FrameWith (uint64_t time, std::vector<float> pitches)
    {
        CoreFrame frame;
        frame.time = time;
        frame.count = static_cast<int32_t> (pitches.size());
        // Keys count from 1 in list order and the note is the pitch rounded, halves away from
        // zero: 57.5 gives note 58. The list must fit the frame's fixed array.
        for (size_t i = 0; i < pitches.size(); ++i)
            frame.notes[i] = { i + 1, static_cast<int32_t> (std::lround (pitches[i])), pitches[i], 0.0f, 0.1f, 0.9f, 0 };
        return frame;
    }

    MonophonicPitchEstimate Voiced (uint64_t time, float pitch)
    {
        return { time, pitch, 0.97f, 0.01f, 0.02f, 30.0f, 0.97f, 0.6f, true };
    }

    // The network in double precision, summing the output in the same order.
    double Reference (const AdmissionNetwork::Weights& w, const AdmissionFeatures& x)
    {
        // The flat table holds 64 x 32 input weights from 0, 32 biases from 2048, 32 x 16 weights
        // from 2080, 16 biases from 2592, 16 output weights from 2608 and the output bias at 2624.
        // Weights are grouped by input, so input i to unit u is at i * 32 + u.
        double h1[32], h2[16];
        for (int u = 0; u < 32; ++u)
        {
            double s = w[static_cast<size_t> (2048 + u)];
            for (int i = 0; i < 64; ++i)
                s += static_cast<double> (x[static_cast<size_t> (i)]) * w[static_cast<size_t> (i * 32 + u)];
            h1[u] = std::max (0.0, s);
        }
        for (int v = 0; v < 16; ++v)
        {
            double s = w[static_cast<size_t> (2080 + 512 + v)];
            for (int u = 0; u < 32; ++u)
                s += h1[u] * w[static_cast<size_t> (2080 + u * 16 + v)];
            h2[v] = std::max (0.0, s);
        }
        // The bias joins with the first product, not last, since the order of a floating-point sum
        // changes its rounding.
        double z = h2[0] * w[2608] + w[2624];
        for (int v = 1; v < 16; ++v)
            z += h2[v] * w[static_cast<size_t> (2608 + v)];
        return 1.0 / (1.0 + std::exp (-z));
    }
}

TEST (AdmissionHistoryTest, OnlyALearnedFloorOfOneOrLessKeepsAHistory)
{
    const std::vector<float> zeros (128 * 3, 0.0f);
    // 1.0 is the boundary and still keeps a history; 1.1 lies above any score the network's
    // logistic output can reach, so none is kept.
    for (const float floor : { 1.1f, 1.0f })
    {
        SCOPED_TRACE (floor);
        auto tracker = std::make_unique<GuitarTracker> (StockConfig (48000.0), 2, 0.9f, floor);
        ASSERT_EQ (tracker->history.has_value(), floor <= 1.0f);
        tracker->Process (zeros.data(), zeros.size(), nullptr, nullptr);
        if (tracker->history)
        {
            // 384 samples make three hops of 128, and a record carries the time at its hop's end:
            // 3 * 128 = 384.
            EXPECT_EQ (tracker->history->index, 3);
            EXPECT_EQ (tracker->history->records[2].monoResult.time, 384u);
        }
    }
}

TEST (AdmissionHistoryTest, RecordsHopsInARingAndLooksBackByTheRatesLags)
{
    std::array<NoteScore, LearnedAdmissionScorer::kTableNotes> scores {};
    // Both sets of lags span about 5, 10, 20 and 40 ms: 15 hops of 128 are 40 ms at 48 kHz, 14 are
    // 40.6 ms at 44.1 kHz.
    for (const auto& [rate, lags] : { std::pair { 44100.0, std::array { 2, 3, 7, 14 } },
                                      std::pair { 48000.0, std::array { 2, 4, 8, 15 } } })
    {
        SCOPED_TRACE (rate);
        HopHistory history (StockConfig (rate));
        EXPECT_EQ (history.LagHops(), lags);
        EXPECT_EQ (history.levelFloor, 0.001f);

        // Hop h is voiced at pitch 50 + h / 100 with a score of h / 100 for note 50, so each lag's pitch change and
        // score tell which record it read.
        AdmissionFeatures x;
        for (int32_t hop = 0; hop < 20; ++hop)
        {
            scores[50].score = static_cast<float> (hop) / 100.0f;
            history.Append (Voiced (128u * (hop + 1), 50.0f + hop / 100.0f), scores, FrameWith (128u * (hop + 1), { 52.0f, 57.5f }));
        }
        history.BuildFeatures (x);
        const auto& newest = history.records[19];
        EXPECT_EQ (newest.frameCount, 2);
        EXPECT_EQ (newest.framePitch, (std::array { 52.0f, 57.5f, 0.0f, 0.0f, 0.0f, 0.0f }));
        // The table's first note is 40, so note 50 sits at index 10, with the last hop's 19 / 100.
        EXPECT_FLOAT_EQ (newest.noteScore[10], 0.19f);
        for (size_t g = 0; g < 4; ++g)
        {
            // Each lag owns eight features from 32 on. With a lag of 15 the newest pitch 50.19 is
            // compared with 50.04, a change of 0.15 semitones or 0.0125 octaves, and the score
            // read is 0.04.
            EXPECT_NEAR (x[32 + 8 * g + 2], (lags[g] / 100.0f) / 12.0f, 1e-6f) << g;
            EXPECT_FLOAT_EQ (x[32 + 8 * g + 4], (19 - lags[g]) / 100.0f) << g;
            EXPECT_EQ (x[32 + 8 * g + 7], 1.0f);
        }
        // This change is against the hop just before: 0.01 semitones, again in octaves.
        EXPECT_NEAR (x[14], 0.01f / 12.0f, 1e-6f);

        // After a clear the first hop's look-backs all read silence.
        history.Clear();
        history.Append (Voiced (128, 60.0f), scores, FrameWith (128, {}));
        history.BuildFeatures (x);
        EXPECT_EQ (x[14], 0.0f);
        for (size_t g = 0; g < 4; ++g)
            for (const size_t f : { 0, 1, 2, 4, 5, 6, 7 })
                EXPECT_EQ (x[32 + 8 * g + f], 0.0f) << g << " " << f;
    }

    HopHistory history (StockConfig (48000.0));
    // The ring holds 129 records, so the 129th append brings the index back to 0. The next one
    // overwrites record 0 and leaves record 1 with its time of 2 * 128 = 256.
    for (int32_t hop = 0; hop < 129; ++hop)
        history.Append (Voiced (128u * (hop + 1), 60.0f), scores, FrameWith (0, {}));
    EXPECT_EQ (history.index, 0);
    history.Append (Voiced (999, 61.0f), scores, FrameWith (0, {}));
    EXPECT_EQ (history.records[0].monoResult.time, 999u);
    EXPECT_EQ (history.records[1].monoResult.time, 256u);
}

TEST (AdmissionHistoryTest, BuildsTheFeaturesOfTheNewestHop)
{
    std::array<NoteScore, LearnedAdmissionScorer::kTableNotes> scores {};
    scores[40] = { 0.3f, 0.2f, 1 };
    scores[88] = { 0.7f, 0.6f, 0 };
    // Around note 60: its own score, close neighbours at ±1 and ±2, and farther ones.
    scores[60] = { 0.95f, 0.85f, 0 };
    scores[58] = { 0.99f, 0.0f, 0 };
    scores[61] = { 0.98f, 0.0f, 0 };
    scores[63] = { 0.6f, 0.0f, 0 };
    scores[72] = { 0.4f, 0.0f, 0 };
    struct Case
    {
        float pitch;
        std::vector<float> frame;
        // Pairs of feature index and value; features not listed go unchecked for that case.
        std::vector<std::pair<size_t, float>> expected;
    };
    // Feature 1 is twice the offset from the table note, clamped to ±1: 60.2 gives 0.4, 100
    // against note 88 gives 1. Feature 12 is the distance to the nearest reported pitch in
    // octaves, 1 with no pitch reported. In the last case the seven scores sum to 4.92, so feature
    // 29 is 0.82; five of them are 0.6 or more and three are 0.95 or more, which gives features 30
    // and 31.
    const Case cases[] {
        // Below the table: note 40, the offset clamped.
        { 30.0f, {}, { { 0, -1.0f }, { 1, -1.0f }, { 8, 0.3f }, { 9, 0.2f }, { 10, 1.0f }, { 12, 1.0f }, { 13, 0.0f } } },
        { 100.0f, { 99.5f }, { { 0, 1.0f }, { 1, 1.0f }, { 8, 0.7f }, { 11, 1.0f / 6 }, { 12, 0.5f / 12 }, { 13, 1.0f } } },
        // Note 60: n-12 = 48 has nothing, n+12 = 72; the largest score more than two semitones away is 88's, past 58 and 61.
        { 60.2f, { 52.0f, 60.6f }, { { 1, 2 * (60.2f - 60.0f) }, { 8, 0.95f }, { 18, 0.0f }, { 20, 0.99f }, { 21, 0.0f },
                                     { 22, 0.98f }, { 25, 0.4f }, { 28, 0.7f }, { 29, std::min (1.0f, (0.3f + 0.7f + 0.95f + 0.99f + 0.98f + 0.6f + 0.4f) / 6) },
                                     { 30, 5.0f / 6 }, { 31, 3.0f / 6 }, { 12, (60.6f - 60.2f) / 12 }, { 13, 1.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pitch);
        HopHistory history (StockConfig (48000.0));
        history.Append (Voiced (128, c.pitch), scores, FrameWith (128, c.frame));
        AdmissionFeatures x;
        history.BuildFeatures (x);
        for (const auto& [index, value] : c.expected)
            EXPECT_FLOAT_EQ (x[index], value) << index;
        EXPECT_EQ (x[7], 1.0f);
        // windowLevel 0.01 and hopLevel 0.02 against the -60 dB floor: a quarter of a decade each.
        EXPECT_FLOAT_EQ (x[5], 0.25f);
        EXPECT_FLOAT_EQ (x[6], 0.25f * std::log10 (20.0f));
        // The window's level over the hop's, 0.01 / 0.02, halved on a log scale: about -0.15.
        EXPECT_FLOAT_EQ (x[15], 0.5f * std::log10 (0.5f));
    }
}

TEST (AdmissionHistoryTest, TheNetworkMatchesADoublePrecisionReference)
{
    const auto& trained = AdmissionNetwork::Trained();
    // A fixed seed keeps the 50 inputs the same on every run, so a failure can be repeated.
    std::mt19937 random (5);
    std::uniform_real_distribution<float> feature (0.0f, 1.0f);
    for (int trial = 0; trial < 50; ++trial)
    {
        AdmissionFeatures x;
        for (auto& v : x)
            v = feature (random);
        EXPECT_NEAR (EvaluateAdmissionNetwork (trained, x), Reference (trained, x), 1e-6);
    }
    // With no input only the biases speak.
    AdmissionFeatures zero {};
    EXPECT_NEAR (EvaluateAdmissionNetwork (trained, zero), Reference (trained, zero), 1e-6);

    // A hand-made table: unit 0 passes input 0 on, output weight 2 and bias -1.
    AdmissionNetwork::Weights w {};
    // Input 0.75 passes both hidden layers unchanged, then 2 * 0.75 - 1 = 0.5 goes into the
    // logistic. One wrong offset in the layout would lose the value on its way.
    w[0] = 1.0f;
    w[2080] = 1.0f;
    w[2608] = 2.0f;
    w[2624] = -1.0f;
    zero[0] = 0.75f;
    EXPECT_FLOAT_EQ (EvaluateAdmissionNetwork (w, zero), 1.0f / (1.0f + std::exp (-0.5f)));
}

TEST (AdmissionHistoryTest, TheTrainedTableKeepsTheGivenValuesAndRange)
{
    const auto& w = AdmissionNetwork::Trained();
    // The first four entries are input 0's weights into units 0 to 3, which pins the storage
    // order; the two biases pin where their blocks start.
    EXPECT_EQ (w[0], -0.0830936432f);
    EXPECT_EQ (w[1], -0.166141704f);
    EXPECT_EQ (w[2], 0.537090003f);
    EXPECT_EQ (w[3], -0.078803651f);
    EXPECT_EQ (w[2048], -0.1317488f);
    EXPECT_EQ (w[2624], -2.08984709f);
    for (const float v : w)
    {
        EXPECT_GE (v, -4.5672f);
        EXPECT_LE (v, 2.3250f);
    }
}

// With the history engaged the learned score alone decides whether a new voice is wanted; the stock tracker ignores it.
TEST (AdmissionHistoryTest, TheLearnedPathReplacesTheStockWish)
{
    struct Case
    {
        float floor;
        float score;
        float scorerSupport;
        bool admitted;
    };
    // At a floor of 0.5 the score must reach the floor and the scorer must give some support: 0.02
    // is too little, 0.03 enough. At 1.1 there is no history, so a learned score of 0 does no harm
    // and one of 1 does not make up for support of 0.5, below the 0.9 given to the tracker.
    const Case cases[] {
        { 0.5f, 0.6f, 1.0f, true },  { 0.5f, 0.4f, 1.0f, false }, { 0.5f, 0.6f, 0.02f, false },
        { 0.5f, 0.6f, 0.03f, true }, { 1.1f, 0.0f, 1.0f, true },  { 1.1f, 1.0f, 0.5f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.floor << " " << c.score << " " << c.scorerSupport);
        auto tracker = std::make_unique<GuitarTracker> (StockConfig (48000.0), 2, 0.9f, c.floor);
        constexpr uint64_t now = 128 * 100;
        tracker->monoFrame.count = 1;
        // The decision note is two hops old and agrees in pitch with the estimate below, so the
        // cases differ only in floor, score and support.
        tracker->monoFrame.notes[0] = { 7, 60, 60.0f, 261.6f, 0.01f, 0.99f, now - 256 };
        tracker->monoAnalysis->estimate = { now, 60.0f, 0.9f, 0.01f, 0.01f, 30.0f, 0.9f, 0.5f, true };
        tracker->scorer.noteScores[60].score = c.scorerSupport;
        GuitarTracker::CandidateList list;
        tracker->AddMonoCandidate (list, now, c.score, false, false);
        EXPECT_EQ (list.count, c.admitted ? 1 : 0);
    }
}

// A monophonic pitch resting on the octave, twelfth or double octave of a note the scorer follows, with no support of
// its own, is refused by the trained score as by the stock rule; a fresh note the scorer backs is admitted.
TEST (AdmissionHistoryTest, TheTrainedScoreRefusesAGhostAboveARingingNote)
{
    const auto score = [] (float ringing, float heard, bool fresh) {
        HopHistory history (StockConfig (48000.0));
        std::array<NoteScore, LearnedAdmissionScorer::kTableNotes> scores {};
        scores[static_cast<size_t> (ringing)] = { 1.0f, 1.0f, 0 };
        if (fresh)
            scores[static_cast<size_t> (std::lround (heard))] = { 1.0f, 1.0f, 0 };
        const int32_t hops = 30;
        for (int32_t hop = 0; hop < hops; ++hop)
        {
            // A fresh note is heard and reported in the last three of 30 hops only, after unvoiced
            // ones; a ghost is heard throughout but never scored or reported.
            const bool sounding = ! fresh || hop >= hops - 3;
            std::vector<float> frame { ringing };
            if (fresh && sounding)
                frame.push_back (heard);
            const uint64_t time = 128u * static_cast<uint64_t> (hop + 1);
            const auto mono = sounding ? MonophonicPitchEstimate { time, heard, 0.97f, 0.01f, 0.01f, 20.0f, 0.97f, 0.5f, true }
                                       : MonophonicPitchEstimate { time, 0.0f, 0.0f, 0.002f, 0.01f, 0.0f, 0.0f, 0.0f, false };
            history.Append (mono, scores, FrameWith (time, frame));
        }
        AdmissionFeatures x;
        return EvaluateAdmissionNetwork (AdmissionNetwork::Trained(), history.BuildFeatures (x));
    };
    // 12, 19 and 24 semitones lie at about 2, 3 and 4 times the ringing note's frequency.
    for (const float above : { 12.0f, 19.0f, 24.0f })
    {
        SCOPED_TRACE (above);
        EXPECT_LT (score (45.0f, 45.0f + above, false), 0.5f);
    }
    // 57 and 64 are the same pitches refused above as ghosts, so the interval alone cannot be what
    // decides.
    EXPECT_GE (score (45.0f, 57.0f, true), 0.5f);
    EXPECT_GE (score (45.0f, 64.0f, true), 0.5f);
}

// End to end: a plucked-like tone the scorer scores but reports no note for becomes a voice of its own through the
// learned path soon after it starts, and keeps one key.
TEST (AdmissionHistoryTest, ATrackerWithTheLearnedPathAdmitsAFreshNote)
{
    constexpr int32_t kRate = 44100;
    constexpr int32_t kOnsetHop = 20;
    const auto tone = RenderHarmonicTones ({ { 57, 0.3f, 128 * kOnsetHop, 1.5f } }, 128 * 60, kRate);
    // Hops before the onset stay empty, and later ones carry a score but no note, so the voice can
    // only come from the monophonic side.
    std::vector<ScriptedScorerHop> script (60);
    for (size_t hop = kOnsetHop; hop < script.size(); ++hop)
        script[hop].scores = { { 57, { 1.0f, 1.0f, 0 } } };
    auto tracker = std::make_unique<GuitarTracker> (StockConfig (kRate), 2, 0.9f, 0.5f);
    ScriptedScorer scorer (script);
    scorer.Attach (tracker->scorer);

    // The callback captures nothing, so its state travels through the context pointer.
    struct Run
    {
        GuitarTracker* tracker;
        uint64_t first = 0;
        std::vector<uint64_t> keys;
    } run { tracker.get(), 0, {} };
    tracker->Process (tone.data(), tone.size(), [] (void* context, const CoreFrame* frame) {
        auto& r = *static_cast<Run*> (context);
        for (int32_t i = 0; i < frame->count; ++i)
        {
            // A first of 0 means no voice has been seen yet.
            if (r.first == 0)
                r.first = frame->time;
            if (std::find (r.keys.begin(), r.keys.end(), frame->notes[i].key) == r.keys.end())
                r.keys.push_back (frame->notes[i].key);
            EXPECT_NEAR (frame->notes[i].pitch, 57.0f, 0.2f);
            EXPECT_EQ (r.tracker->voices[static_cast<size_t> (i)].sourceKey, 0u);
        }
    }, &run);
    EXPECT_EQ (tracker->history->index, 60);
    ASSERT_EQ (run.keys.size(), 1u);
    EXPECT_GT (run.first, 128u * kOnsetHop);
    // 50 ms are 2205 samples, so the voice must appear between samples 2560 and 4765.
    EXPECT_LE (run.first, 128u * kOnsetHop + static_cast<uint64_t> (0.05 * kRate));
}
