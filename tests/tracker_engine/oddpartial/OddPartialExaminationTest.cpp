#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/oddpartial/OddPartialExamination.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using octave_test::Frame;
using octave_test::Partial;
using octave_test::RenderPartials;
using oddpartial::OddPartialExamination;
using oddpartial::OddPartialNoteRecords;

namespace
{
    constexpr int64_t kHop = live::kHopLength;
    using Entries = std::vector<std::pair<uint64_t, float>>;

    OddPartialExamination& Shared()
    {
        static const auto examination = std::make_unique<OddPartialExamination> (44100);
        examination->Reset();
        return *examination;
    }

    // Runs hops 0..last over samples (silence when empty) with the script's frames as both the inner and the analysed
    // frame, and hands each hop's records to check.
    void RunScript (OddPartialExamination& examination, const std::vector<float>& samples, int64_t last,
                    const std::function<Entries (int64_t)>& script,
                    const std::function<void (int64_t, const OddPartialNoteRecords&)>& check)
    {
        for (int64_t hop = 0; hop <= last; ++hop)
        {
            for (int64_t i = hop * kHop; i < (hop + 1) * kHop; ++i)
                examination.PushSample (samples.empty() ? 0.0f : samples[static_cast<size_t> (i)]);
            const auto frame = Frame (static_cast<uint64_t> ((hop + 1) * kHop), script (hop));
            check (hop, examination.AnalyseHop (frame, frame));
        }
    }
}

TEST (OddPartialExamination, ExaminesASoleLowNoteWhoseOctaveSoundsOrSoundedWithin12Ms)
{
    // From hop 40 on, E2 (key 1) and other entries; E3 (key 2) was last present at upperHop (none when negative).
    struct Case
    {
        const char* name;
        Entries low;
        int64_t upperHop;
        std::vector<uint8_t> examined;
    };
    const std::vector<Case> cases {
        { "with its octave", { { 1, 40.0f } }, 40, { 1 } },
        { "octave 4 hops ago", { { 1, 40.0f } }, 36, { 1 } },
        { "octave 5 hops ago", { { 1, 40.0f } }, 35, { 0 } },
        { "never an octave", { { 1, 40.0f } }, -1, { 0 } },
        { "doubled", { { 1, 40.0f }, { 3, 39.6f } }, 40, { 0, 0 } },
        { "below 40", { { 1, 39.0f } }, 40, { 0 } },
        { "above 66", { { 1, 67.0f } }, 40, { 0 } },
        { "highest", { { 1, 66.0f } }, 40, { 1 } },
    };
    for (const auto& c : cases)
    {
        auto& examination = Shared();
        RunScript (
            examination, {}, 40,
            [&] (int64_t hop) {
                auto entries = hop == 40 ? c.low : Entries {};
                if (hop <= c.upperHop && c.upperHop - hop < 3)
                    entries.emplace_back (2, c.low[0].second + 12.0f);
                return entries;
            },
            [&] (int64_t hop, const OddPartialNoteRecords& records) {
                if (hop < 40)
                    return;
                for (size_t i = 0; i < c.examined.size(); ++i)
                {
                    EXPECT_EQ (records[i].examined, c.examined[i]) << c.name;
                    // Silence: examined or not, no evidence and no score.
                    EXPECT_EQ (records[i].current.evenBest, 0.0f) << c.name;
                    EXPECT_EQ (records[i].evenOnsetScore, 0.0f) << c.name;
                }
            });
    }
}

TEST (OddPartialExamination, MarksAnOctaveThatBeganUnderANewKeyWithin19Ms)
{
    // E2 sounds throughout. E3 begins under key 2 at hop 10 (or is bent up from 51 to 52 under key 2, or returns after
    // an empty frame); upperOnsetRecent stays 1 for 837 samples (6 hops) at 44.1 kHz.
    struct Case
    {
        const char* name;
        std::function<Entries (int64_t)> upper;
        std::vector<int64_t> recentHops;
    };
    const std::vector<Case> cases {
        { "begins", [] (int64_t hop) { return hop >= 10 ? Entries { { 2, 52.0f } } : Entries {}; },
          { 10, 11, 12, 13, 14, 15, 16 } },
        { "bent up", [] (int64_t hop) { return Entries { { 2, hop >= 10 ? 52.0f : 51.0f } }; },
          { 10, 11, 12, 13, 14, 15, 16 } },
        { "under a new key", [] (int64_t hop) { return Entries { { hop >= 10 ? 9u : 2u, 52.0f } }; },
          { 0, 1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16 } },
        { "after an empty frame", [] (int64_t hop) { return hop == 9 ? Entries {} : Entries { { 2, 52.0f } }; },
          { 0, 1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16 } },
    };
    for (const auto& c : cases)
    {
        auto& examination = Shared();
        RunScript (
            examination, {}, 20,
            [&] (int64_t hop) {
                auto entries = c.upper (hop);
                if (hop != 9)
                    entries.insert (entries.begin(), { 1, 40.0f });
                return entries;
            },
            [&] (int64_t hop, const OddPartialNoteRecords& records) {
                if (hop == 9 || records[0].examined == 0)
                    return;
                const bool recent = std::find (c.recentHops.begin(), c.recentHops.end(), hop) != c.recentHops.end();
                EXPECT_EQ (records[0].upperOnsetRecent, recent ? 1 : 0) << c.name << " hop " << hop;
            });
    }
}

TEST (OddPartialExamination, KeepsFourHopsOfEvenOnsetScoresAndForgetsThemAfterAGap)
{
    // E2 rings; E3 is struck at hop 60, so E2's even partials gain unexplained energy for some hops. Run once with E2
    // examined in every hop and once with it unexamined (doubled) at hop 68: after the gap the ring starts afresh, and
    // four hops later both runs keep the same four scores again.
    constexpr int32_t rate = 44100;
    constexpr int64_t strike = 60;
    constexpr int64_t gapHop = 68;
    std::vector<Partial> partials;
    octave_test::AddHarmonics (partials, 40, 1, 10, 0.3, 0, 3.0);
    octave_test::AddHarmonics (partials, 52, 1, 5, 0.4, strike * kHop, 3.0, 0.002);
    const auto samples = RenderPartials (partials, 80 * kHop, rate);
    std::vector<float> scores[2];
    for (const bool gap : { false, true })
    {
        auto& s = scores[gap ? 1 : 0];
        s.assign (80, -1.0f);
        RunScript (
            Shared(), samples, 76,
            [&] (int64_t hop) {
                if (gap && hop == gapHop)
                    return Entries { { 1, 40.0f }, { 3, 40.2f }, { 2, 52.0f } };
                return Entries { { 1, 40.0f }, { 2, 52.0f } };
            },
            [&] (int64_t hop, const OddPartialNoteRecords& records) {
                EXPECT_EQ (records[1].examined, 0);
                if (records[0].examined)
                    s[static_cast<size_t> (hop)] = records[0].evenOnsetScore;
                // The analyser has no evidence before block 57 (frame time 3648).
                if (hop < 27)
                {
                    EXPECT_EQ (records[0].current.evenBest, 0.0f) << hop;
                }
            });
    }
    const auto& steady = scores[0];
    const auto& broken = scores[1];
    EXPECT_LT (steady[55], 0.5f);
    EXPECT_GT (*std::max_element (steady.begin() + strike, steady.begin() + gapHop), 4.0f);
    EXPECT_EQ (broken[gapHop], -1.0f);
    EXPECT_GT (steady[gapHop + 1], broken[gapHop + 1]);
    for (int64_t hop = gapHop + 1; hop < gapHop + 4; ++hop)
        EXPECT_GE (steady[static_cast<size_t> (hop)], broken[static_cast<size_t> (hop)]) << hop;
    for (int64_t hop = gapHop + 4; hop <= 76; ++hop)
        EXPECT_EQ (steady[static_cast<size_t> (hop)], broken[static_cast<size_t> (hop)]) << hop;
}
