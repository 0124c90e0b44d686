#include "tests/tracker_engine/repick/RepickTestSignals.h"
#include "tracker_engine/stages/repick/RepickAnalysis.h"
#include "tracker_engine/stages/repick/RepickRefiner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using repick::RepickAnalysis;
using repick_test::Found;
using repick_test::HopAt;
using repick_test::kHop;

namespace
{
    using Notes = std::vector<std::pair<uint64_t, float>>;

    constexpr double kPluck = 0.1;
    constexpr double kRestart = 0.47;
    constexpr double kRepluck = 0.5;

    // The settings the repick stage's profile 3 accepts candidates with.
    const repick::RepickSettings kStageSettings { 1.0f, 1.25f, 0.45f, true, 0 };

    // A string rings from kPluck under key 1; the inner stages restart it as key 2 at kRestart.
    std::vector<Found> RestartedNote (RepickAnalysis& analysis, const std::vector<float>& samples, float pitch,
                                      double restart = kRestart)
    {
        const int32_t rate = analysis.Rate();
        const int64_t first = HopAt (rate, kPluck) + 2;
        const int64_t restartHop = HopAt (rate, restart);
        return repick_test::RunCandidates (analysis, samples, [&] (int64_t hop) {
            Notes notes;
            if (hop >= first)
                notes.push_back ({ hop < restartHop ? 1u : 2u, pitch });
            return notes;
        });
    }

    std::optional<Found> FirstAccepted (const std::vector<Found>& found, repick::RepickSettings settings = kStageSettings)
    {
        for (const auto& f : found)
            if (repick::AcceptRepickCandidate (settings, f.candidate))
                return f;
        return std::nullopt;
    }
}

// A re-pluck 30 ms after the inner stages restarted the note is found at its moment, and dated one and a half frame
// steps plus half of window B (and a hop) before the frame that reports it. The same note left ringing gives nothing
// the stage would believe.
TEST (RepickCandidates, FindARepluckOfARestartedNoteAtItsMoment)
{
    struct Case
    {
        int32_t rate;
        float pitch;
    };
    const Case cases[] = { { 44100, 45 }, { 44100, 52 }, { 44100, 57 }, { 44100, 64 }, { 44100, 69 }, { 44100, 76 },
                           { 48000, 40 }, { 48000, 45 }, { 48000, 52 }, { 48000, 57 }, { 48000, 64 }, { 48000, 69 },
                           { 48000, 76 } };
    for (const auto& c : cases)
    {
        const auto where = testing::Message() << c.rate << " Hz, MIDI " << c.pitch;
        const uint64_t dating = c.pitch < 52 ? (c.rate == 44100 ? 1100 : 1136) : (c.rate == 44100 ? 908 : 944);

        RepickAnalysis analysis (c.rate);
        const auto found = RestartedNote (analysis, repick_test::Repluck (c.rate, c.pitch, kPluck, kRepluck, 0.8), c.pitch);
        for (const auto& f : found)
        {
            EXPECT_EQ (f.candidate.key, 2u) << where;
            EXPECT_EQ (f.candidate.kind, repick::RepickCandidate::coherence) << where;
            EXPECT_TRUE (f.candidate.unique) << where;
            EXPECT_EQ (f.header - f.candidate.time, dating) << where;
        }
        const auto first = FirstAccepted (found);
        ASSERT_TRUE (first.has_value()) << where;
        EXPECT_NEAR (static_cast<double> (first->candidate.time), kRepluck * c.rate, 0.003 * c.rate) << where;

        RepickAnalysis ringing (c.rate);
        EXPECT_FALSE (FirstAccepted (RestartedNote (ringing, repick_test::Repluck (c.rate, c.pitch, kPluck, 0.0, 0.8), c.pitch))
                          .has_value())
            << where;
    }
}

TEST (RepickCandidates, StrictModeWatchesOnlyKeysThatReplaceOneNoteOfTheirPitch)
{
    constexpr int32_t rate = 48000;
    constexpr float pitch = 57.0f;
    const auto samples = repick_test::Repluck (rate, pitch, kPluck, kRepluck, 0.8);
    const int64_t first = HopAt (rate, kPluck) + 2;
    const int64_t restart = HopAt (rate, kRestart);

    // Key 2 follows a hop without the note: nothing of its pitch was there to replace.
    const auto afterAGap = [&] (int64_t hop) {
        Notes notes;
        if (hop >= first && hop < restart - 1)
            notes.push_back ({ 1, pitch });
        if (hop >= restart)
            notes.push_back ({ 2, pitch });
        return notes;
    };
    RepickAnalysis strict (rate);
    EXPECT_TRUE (repick_test::RunCandidates (strict, samples, afterAGap).empty());
    EXPECT_EQ (strict.Slots()[0].key, 2u);
    EXPECT_FALSE (strict.Slots()[0].eligible);

    RepickAnalysis open (rate, RepickAnalysis::kCoherenceDetector, false);
    auto anyKey = kStageSettings;
    anyKey.requireUnique = false;
    const auto first2 = FirstAccepted (repick_test::RunCandidates (open, samples, afterAGap), anyKey);
    ASSERT_TRUE (first2.has_value());
    EXPECT_FALSE (first2->candidate.unique);
    EXPECT_NEAR (static_cast<double> (first2->candidate.time), kRepluck * rate, 0.003 * rate);

    // Key 2 replaces one of two notes of its pitch: watched by neither mode.
    const auto afterTwo = [&] (int64_t hop) {
        Notes notes;
        if (hop >= first && hop < restart)
            notes = { { 1, pitch }, { 3, pitch + 0.2f } };
        if (hop >= restart)
            notes = { { 2, pitch } };
        return notes;
    };
    RepickAnalysis openAgain (rate, RepickAnalysis::kCoherenceDetector, false);
    EXPECT_TRUE (repick_test::RunCandidates (openAgain, samples, afterTwo).empty());
}

TEST (RepickCandidates, TwoEntriesOnOneNoteLoseEligibilityForGood)
{
    constexpr int32_t rate = 44100;
    constexpr float pitch = 57.0f;
    const auto samples = repick_test::Repluck (rate, pitch, kPluck, kRepluck, 0.8);
    const int64_t first = HopAt (rate, kPluck) + 2;
    const int64_t restart = HopAt (rate, kRestart);
    RepickAnalysis analysis (rate);
    const auto found = repick_test::RunCandidates (analysis, samples, [&] (int64_t hop) {
        Notes notes;
        if (hop >= first)
            notes.push_back ({ hop < restart ? 1u : 2u, pitch });
        // A second entry on A3 for two hops just after the restart.
        if (hop == restart + 1 || hop == restart + 2)
            notes.push_back ({ 9, pitch - 0.3f });
        return notes;
    });
    EXPECT_TRUE (found.empty());
    EXPECT_EQ (analysis.Slots()[0].key, 2u);
    EXPECT_FALSE (analysis.Slots()[0].eligible);
}

TEST (RepickCandidates, NeedEighteenAnalysedHopsAndWatchAKeyFor128ms)
{
    constexpr int32_t rate = 48000;
    constexpr float pitch = 64.0f;

    // The whole story within the first 17 hops: nothing is measured, so nothing is found then.
    const auto early = repick_test::Repluck (rate, pitch, 0.0, 0.02, 0.5);
    RepickAnalysis analysis (rate);
    const auto found = repick_test::RunCandidates (analysis, early, [&] (int64_t hop) {
        return hop < 2 ? Notes {} : Notes { { hop < 4 ? 1u : 2u, pitch } };
    });
    for (const auto& f : found)
        EXPECT_GT (f.header, 18u * kHop);

    // A re-pluck 200 ms after the restart comes after the watch.
    RepickAnalysis late (rate);
    const auto lateFound = RestartedNote (late, repick_test::Repluck (rate, pitch, kPluck, kRepluck, 0.8), pitch, 0.3);
    const auto start = static_cast<uint64_t> (HopAt (rate, 0.3) + 1) * kHop;
    for (const auto& f : lateFound)
        EXPECT_LE (f.header - start, 6144u);
    EXPECT_FALSE (FirstAccepted (lateFound).has_value());
}

TEST (RepickCandidates, EstimateTheOnsetFromTheMostNovelHopOfTheLast35ms)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const int32_t hopsIn35ms = rate == 44100 ? 12 : 13;
        RepickAnalysis analysis (rate);
        for (int64_t hop = 0; hop < 30 + hopsIn35ms + 3; ++hop)
        {
            for (int32_t i = 0; i < kHop; ++i)
                analysis.PushSample (hop == 30 && i == 60 ? 0.5f : 0.0f);
            analysis.AnalyseHop (false);
            // Silence ties everywhere, and the newest hop wins the tie.
            const int64_t since = hop - 30;
            const int32_t expected = since >= 0 && since < hopsIn35ms ? static_cast<int32_t> (128 * since + 64) : 64;
            EXPECT_EQ (analysis.EstimateOnsetOffset(), expected) << rate << " Hz, hop " << hop;
        }
    }
}
