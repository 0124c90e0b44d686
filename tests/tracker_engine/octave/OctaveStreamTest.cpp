/*
 * Checks octave::Stream, a stage that wraps another tracker engine and gives a low note a fresh
 * key when it is plucked again under a ringing upper note. The tests follow its parts in order:
 * Create chooses by profile and rate whether to wrap and with which settings,
 * DecideOctaveCandidates turns scores and history features into final scores, and the whole stream
 * then runs over rendered audio. In the stream tests a scripted engine supplies the notes, so a
 * changed key can come only from the stream.
 */
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tests/tracker_engine/octave/RestrikeScenario.h"
#include "tracker_engine/stages/octave/OctaveStream.h"
#include "tracker_engine/stages/octave/RestrikeIdentityMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using octave::OctaveDecisionSettings;

namespace
{
    // The key expected for the first note that is struck again. Fresh keys carry kKeyFlag, which
    // sets them apart from the scripted engine's own.
    constexpr uint64_t kFirstFresh = octave::RestrikeIdentityMap::kKeyFlag + 1;

    bool Same (OctaveDecisionSettings a, OctaveDecisionSettings b)
    {
        return a.mode == b.mode && a.limitA == b.limitA && a.limitB == b.limitB && a.limitC == b.limitC
               && a.limitD == b.limitD;
    }

    // The stream takes ownership of the scripted engine, so the returned pointer keeps the whole
    // chain alive.
    std::unique_ptr<live::TrackerEngine> Around (int32_t rate, std::vector<ScriptedNote> script, bool keepHistory,
                                                 OctaveDecisionSettings decision)
    {
        return std::make_unique<octave::Stream> (std::make_unique<ScriptedTrackerEngine> (std::move (script)), rate,
                                                 keepHistory, decision);
    }
}

TEST (OctaveStream, FactoryWrapsTheNeighborsEngineByProfileAtExactRates)
{
    struct Case
    {
        int profile;
        double rate;
        // Empty: the inner engine handed back unwrapped.
        std::optional<std::pair<bool, OctaveDecisionSettings>> stream;
    };
    // Profile 0 is never wrapped, 1 decides by score without a history, 2 uses the guarded rule,
    // and the other numbers tried, 100 and -1 among them, behave like 3. The rate has to match
    // exactly: a quarter of a hertz off still gives a working engine, but an unwrapped one.
    const std::vector<Case> cases {
        { 0, 44100.0, {} },
        { 0, 48000.0, {} },
        { 1, 44100.0, { { false, { 0, 10.0f, 10.0f, 0.0f, 0.0f } } } },
        { 2, 48000.0, { { true, { 3, -0.5f, 4.0f, 4.5f, 1.2f } } } },
        { 3, 44100.0, { { true, { 7, 0.0f, 4.0f, 5.0f, 0.0f } } } },
        { 5, 48000.0, { { true, { 7, 0.0f, 4.0f, 5.0f, 0.0f } } } },
        { 100, 44100.0, { { true, { 7, 0.0f, 4.0f, 5.0f, 0.0f } } } },
        { -1, 44100.0, { { true, { 7, 0.0f, 4.0f, 5.0f, 0.0f } } } },
        { 1, 44100.25, {} },
        { 2, 47999.75, {} },
        { 3, 44100.25, {} },
    };
    for (const auto& c : cases)
    {
        const auto engine = octave::Create (c.profile, "", c.rate);
        ASSERT_NE (engine, nullptr);
        const auto* stream = dynamic_cast<const octave::Stream*> (engine.get());
        // A null cast means that the engine came back unwrapped. This has to be an ASSERT, because
        // the lines below read both stream and c.stream, which must be present together.
        ASSERT_EQ (stream != nullptr, c.stream.has_value()) << "profile " << c.profile << " at " << c.rate;
        if (stream == nullptr)
            continue;
        EXPECT_EQ (stream->Refiner().KeepsHistory(), c.stream->first) << c.profile;
        EXPECT_TRUE (Same (stream->Refiner().Decision(), c.stream->second)) << c.profile;
    }

    // The whole chain checks the rate inside: 44100.5 is not within half a hertz of 44100.
    for (const int profile : { 0, 2 })
        try
        {
            // The call is caught by hand because the text of the message is checked as well as the
            // type. Reaching the line after it means that nothing was thrown.
            octave::Create (profile, "", 44100.5);
            ADD_FAILURE() << "44100.5 Hz accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ (std::string (e.what()), "Choose a 44.1 or 48 kHz guitar input.");
        }
}

TEST (OctaveStream, DecidesStrongCandidatesByTheProfilesRule)
{
    struct Case
    {
        const char* name;
        OctaveDecisionSettings settings;
        float score;
        float support;
        float opposition;
        float expected;
    };
    constexpr OctaveDecisionSettings scoreOnly = octave::kScoreDecision;
    constexpr OctaveDecisionSettings guarded = octave::kGuardedDecision;
    constexpr OctaveDecisionSettings history = octave::kHistoryDecision;
    // Scores below 4 pass unchanged. From 4 on, an accepted candidate gets at least 10 and a
    // rejected one at most 9, so 9.99 becomes 9 while a rejected 6 stays 6. The guarded rule
    // lowers 12 to 9 when the history leans against it by 0.75, and raises 4 to 10 with support
    // 4.5 and a lead of 1.25. The history rule goes by the features alone once the score is
    // strong, so even 30 falls to 9 when support is 4.75.
    const std::vector<Case> cases {
        { "weak candidates pass unchanged", scoreOnly, 3.9f, 0.0f, 0.0f, 3.9f },
        { "weak candidates pass unchanged", history, 3.9f, 9.0f, 0.0f, 3.9f },
        { "rejected at 4 keeps 4", scoreOnly, 4.0f, 0.0f, 0.0f, 4.0f },
        { "rejected below 10 keeps at most 9", scoreOnly, 9.99f, 9.0f, 0.0f, 9.0f },
        { "accepted keeps its score", scoreOnly, 11.0f, 0.0f, 9.0f, 11.0f },
        { "accepted at 10", scoreOnly, 10.0f, 0.0f, 0.0f, 10.0f },
        { "10 unless the history leans against by more than 0.5", guarded, 10.0f, 1.0f, 1.5f, 10.0f },
        { "10 and leaning against", guarded, 12.0f, 1.0f, 1.75f, 9.0f },
        { "support 4.5 leading by 1.2", guarded, 4.0f, 4.5f, 3.25f, 10.0f },
        { "support below 4.5", guarded, 6.0f, 4.25f, 0.0f, 6.0f },
        { "lead below 1.2", guarded, 6.0f, 5.0f, 4.0f, 6.0f },
        { "support 5 not below the opposition", history, 4.0f, 5.0f, 5.0f, 10.0f },
        { "support below 5", history, 30.0f, 4.75f, 0.0f, 9.0f },
        { "opposition above the support", history, 30.0f, 6.0f, 6.5f, 9.0f },
    };
    for (const auto& c : cases)
    {
        octave::OctaveCandidateReport report;
        report.list.count = 2;
        // A weak neighbour comes first, so the candidate under test sits at index 1. This shows
        // that features are taken from the same index and that deciding one entry leaves the other
        // alone.
        report.list.candidates[0] = { 11, 45, 57, 2.0f };
        report.list.candidates[1] = { 12, 45, 57, c.score };
        report.features[1] = { c.support, c.opposition };
        const auto decided = octave::DecideOctaveCandidates (report, c.settings);
        EXPECT_EQ (decided.count, 2);
        EXPECT_EQ (decided.candidates[0].score, 2.0f);
        EXPECT_EQ (decided.candidates[1].key, 12u);
        EXPECT_EQ (decided.candidates[1].score, c.expected) << c.name << " (mode " << c.settings.mode << ")";
    }
}

TEST (OctaveStream, AFrameWithoutNotesPassesAsItCame)
{
    // The empty script reports no notes although the input is not silent, so the stream must not
    // invent any.
    auto stream = Around (44100, {}, true, octave::kGuardedDecision);
    const std::vector<float> input (20 * live::kHopLength, 0.1f);
    const auto frames = StageInvariants::Run (*stream, input.data(), input.size(), 300);
    ASSERT_EQ (frames.size(), 20u);
    for (size_t k = 0; k < frames.size(); ++k)
    {
        // The header holds the number of samples consumed at the end of the hop, so the first
        // frame carries kHopLength and not 0.
        EXPECT_EQ (frames[k].header, (k + 1) * live::kHopLength);
        EXPECT_EQ (frames[k].count, 0);
    }
}

TEST (OctaveStream, GivesALowNotePluckedAgainUnderARingingUpperNoteAFreshKey)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const auto& [keepHistory, decision] : { std::pair { false, octave::kScoreDecision },
                                                     std::pair { true, octave::kGuardedDecision },
                                                     std::pair { true, octave::kHistoryDecision } })
        {
            // Copied into plain variables because capturing structured bindings in a lambda is not
            // portable.
            const bool keep = keepHistory;
            const OctaveDecisionSettings settings = decision;
            SCOPED_TRACE (testing::Message() << rate << " Hz, mode " << decision.mode);
            const auto heard = [rate, keep, settings] (const std::vector<double>& replucks) {
                // Only the audio depends on replucks. The script is the same in both runs, so the
                // inner engine reports unbroken notes even when the string is plucked again.
                const auto input = restrike_test::Render (rate, replucks, 1.3);
                auto stream = Around (rate, restrike_test::Script (rate), keep, settings);
                return StageInvariants::Run (*stream, input.data(), input.size(), 256);
            };

            const auto ringing = heard ({});
            // The control run: with no second pluck the low note must never get a fresh key, and
            // -1 stands for no such hop.
            EXPECT_EQ (restrike_test::FirstHopWith (ringing, restrike_test::kLow, kFirstFresh), -1);

            const auto replucked = heard ({ 1.0 });
            const int32_t restrike = restrike_test::FirstHopWith (replucked, restrike_test::kLow, kFirstFresh);
            // The hop serves as an index below, so a missing re-strike has to end the test here.
            ASSERT_GE (restrike, 0);
            const double seconds = static_cast<double> (replucked[static_cast<size_t> (restrike)].header) / rate;
            EXPECT_GT (seconds, 1.0);
            // The fresh key must arrive within 40 ms of the pluck at 1.0 s, which is 1764 samples
            // at 44100 Hz and 1920 at 48000 Hz.
            EXPECT_LT (seconds, 1.04);
            for (size_t k = static_cast<size_t> (restrike); k < replucked.size(); ++k)
            {
                // The key has to hold to the last hop. Falling back to the inner key, or a second
                // re-strike from the same pluck, would change it.
                EXPECT_EQ (restrike_test::KeyAt (replucked[k], restrike_test::kLow), kFirstFresh) << "hop " << k;
                // The ringing upper note keeps the key of the inner engine, so the re-strike
                // touches the low note alone.
                EXPECT_EQ (restrike_test::KeyAt (replucked[k], restrike_test::kHigh), ScriptedTrackerEngine::KeyOf (1));
            }
        }
}

TEST (OctaveStream, KeepsEveryInvariantOfAStage)
{
    for (const auto& [keepHistory, decision] : { std::pair { false, octave::kScoreDecision },
                                                 std::pair { true, octave::kGuardedDecision } })
    {
        const bool keep = keepHistory;
        const OctaveDecisionSettings settings = decision;
        const int32_t rate = 48000;
        // The low string plucked again at 0.3 s: the stream re-strikes it within the input.
        StageInvariants::Setup setup {
            [keep, settings, rate] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
                // The inner engine comes in as an argument, so each call of build yields a new
                // stream with no state from an earlier run.
                return std::make_unique<octave::Stream> (std::move (inner), rate, keep, settings);
            },
            restrike_test::Script (rate), restrike_test::Render (rate, { 0.3 }, 0.4)
        };
        // The stream is a temporary that lives until the end of this statement, long enough for
        // Run to finish and hand back its frames.
        const auto frames = StageInvariants::Run (*setup.build (std::make_unique<ScriptedTrackerEngine> (setup.script)),
                                                  setup.input.data(), setup.input.size(), 128);
        // Without a re-strike in this input, the checks below would pass without having seen a
        // changed key.
        ASSERT_GE (restrike_test::FirstHopWith (frames, restrike_test::kLow, kFirstFresh), 0)
            << "the input does not exercise the identity map";
        StageInvariants::CheckAll (setup);
    }
}
