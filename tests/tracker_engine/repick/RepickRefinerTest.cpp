#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/repick/RepickRefiner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using repick::AcceptRepickCandidate;
using repick::RepickCandidate;
using repick::RepickCandidateList;
using repick::RepickRefiner;
using repick::RepickSettings;

namespace
{
    constexpr uint64_t kRepick1 = RepickRefiner::kKeyFlag + 1;
    constexpr uint64_t kRepick2 = RepickRefiner::kKeyFlag + 2;
    constexpr uint64_t kHopTime = live::kHopLength;

    const RepickSettings kGrowth { 2.5f, 0.0f, 0.0f, true, 1 };

    // A candidate that the growth test accepts (or not) for key.
    RepickCandidate Candidate (uint64_t key, bool convincing = true)
    {
        RepickCandidate c;
        c.key = key;
        c.unique = true;
        c.kind = RepickCandidate::coherence;
        c.strength = 2.0f;
        c.measurement.growth = convincing ? 3.0f : 1.0f;
        return c;
    }

    RepickCandidateList List (std::initializer_list<RepickCandidate> candidates)
    {
        RepickCandidateList list;
        for (const auto& c : candidates)
            list.candidates[static_cast<size_t> (list.count++)] = c;
        return list;
    }

    // Refines hop (frame time (hop + 1) · 128) and returns the output keys.
    struct Driver
    {
        RepickRefiner refiner { 44100 };

        std::vector<uint64_t> Hop (int64_t hop, const std::vector<std::pair<uint64_t, float>>& notes,
                                   const RepickCandidateList& candidates = {})
        {
            const auto inner = octave_test::Frame (static_cast<uint64_t> (hop + 1) * kHopTime, notes);
            TrackerFrame out;
            refiner.Refine (inner, candidates, out, kGrowth);
            EXPECT_EQ (out.header, inner.header);
            EXPECT_EQ (out.count, inner.count);
            std::vector<uint64_t> keys;
            for (int32_t i = 0; i < out.count; ++i)
            {
                EXPECT_EQ (out.notes[i].pitch, inner.notes[i].pitch);
                EXPECT_EQ (out.notes[i].frequency, inner.notes[i].frequency);
                keys.push_back (out.notes[i].key);
            }
            return keys;
        }
    };

    using Keys = std::vector<uint64_t>;
}

TEST (RepickRefiner, AcceptsCandidatesByTheModesTests)
{
    using Kind = RepickCandidate::Kind;
    using M = repick::RepickMeasurement;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const RepickSettings coherence { 1.0f, 1.25f, 0.45f, true, 0 };
    const RepickSettings residual { 1.0f, 2.0f, 0.5f, true, 2 };
    const RepickSettings broadband { 1.0f, 0.5f, 0.2f, true, 3 };
    // 2 × sqrt(0.5 · 0.5) = 1.0: mode 0 exactly at its bounds.
    const M coherent { .coherenceB = 0.5f, .coherenceA = 0.5f, .harmonicContrast = 2.0f, .coherenceNovelty = 0.45f };
    const M residualAtBounds { .residual = 1.0f, .residualContrast = 2.0f, .residualNovelty = 0.5f };
    const M broadbandAtBounds { .growth = 0.2f, .broadband = 1.0f, .combined = 0.5f };
    struct Case
    {
        const char* name;
        RepickSettings settings;
        M measurement;
        float strength;
        Kind kind = RepickCandidate::coherence;
        bool unique = true;
        bool accepted = false;
    };
    const Case cases[] = {
        { "mode 0 at its bounds", coherence, coherent, 1.35f, Kind::coherence, true, true },
        { "mode 0, contrast capped at 2.5",
          coherence,
          { .coherenceB = 0.39f, .coherenceA = 0.39f, .harmonicContrast = 100.0f, .coherenceNovelty = 1.0f },
          2.0f },
        { "mode 0, weak strength", coherence, coherent, 1.34f },
        { "mode 0, low novelty",
          coherence,
          { .coherenceB = 1.0f, .coherenceA = 1.0f, .harmonicContrast = 2.0f, .coherenceNovelty = 0.44f },
          2.0f },
        { "mode 0, NaN contrast",
          coherence,
          { .coherenceB = 1.0f, .coherenceA = 1.0f, .harmonicContrast = nan, .coherenceNovelty = 1.0f },
          2.0f },
        { "mode 0, not unique", coherence, coherent, 2.0f, Kind::coherence, false },
        { "mode 0, residual kind", coherence, coherent, 2.0f, Kind::residual },
        { "mode 1 at its bounds", kGrowth, { .growth = 2.5f }, 1.2f, Kind::coherence, true, true },
        { "mode 1, weak growth", kGrowth, { .growth = 2.49f }, 3.0f },
        { "mode 1, NaN strength", kGrowth, { .growth = 3.0f }, nan },
        { "mode 1, any key when uniqueness is not asked", { 2.5f, 0, 0, false, 1 }, { .growth = 3.0f }, 1.2f,
          Kind::coherence, false, true },
        { "mode 2 takes residual candidates", residual, residualAtBounds, 1.35f, Kind::residual, true, true },
        { "mode 2 refuses coherence candidates", residual, residualAtBounds, 1.35f },
        { "mode 3 takes broadband candidates", broadband, broadbandAtBounds, 1.5f, Kind::broadband, true, true },
        { "mode 3, weak strength", broadband, broadbandAtBounds, 1.49f, Kind::broadband },
        { "mode 4 accepts nothing", { 0.0f, 0.0f, 0.0f, false, 4 }, { .broadband = 9.0f }, 9.0f, Kind::broadband },
    };
    for (const auto& c : cases)
    {
        RepickCandidate candidate;
        candidate.key = 5;
        candidate.unique = c.unique;
        candidate.kind = c.kind;
        candidate.strength = c.strength;
        candidate.measurement = c.measurement;
        EXPECT_EQ (AcceptRepickCandidate (c.settings, candidate), c.accepted) << c.name;
    }
}

TEST (RepickRefiner, RepicksAContinuingKeyOnceAndKeepsTheNewKeyWhileItLasts)
{
    Driver d;
    EXPECT_EQ (d.Hop (0, { { 7, 57.0f }, { 8, 64.2f } }), (Keys { 7, 8 }));
    // A candidate on a key's first hop finds no record to repick.
    EXPECT_EQ (d.Hop (1, { { 7, 57.0f }, { 8, 64.2f }, { 9, 50.0f } }, List ({ Candidate (9) })), (Keys { 7, 8, 9 }));
    // Unconvincing candidates, candidates for keys not in the frame, and empty lists change nothing.
    EXPECT_EQ (d.Hop (2, { { 7, 57.0f }, { 8, 64.2f }, { 9, 50.0f } }, List ({ Candidate (7, false), Candidate (99) })),
               (Keys { 7, 8, 9 }));
    // The first accepted candidate of a key wins; later ones in the list are not looked at.
    EXPECT_EQ (d.Hop (3, { { 7, 57.0f }, { 8, 64.2f }, { 9, 50.0f } }, List ({ Candidate (8), Candidate (8), Candidate (9) })),
               (Keys { 7, kRepick1, kRepick1 + 1 }));
    EXPECT_EQ (d.refiner.Records()[1].repickTime, 4 * kHopTime);
    // Settled: no further repick while the inner key lasts, whatever arrives.
    for (int64_t hop = 4; hop < 8; ++hop)
        EXPECT_EQ (d.Hop (hop, { { 8, 64.4f }, { 9, 50.0f } }, List ({ Candidate (8), Candidate (9) })),
                   (Keys { kRepick1, kRepick1 + 1 }));
    // An empty frame forgets every key; the counter goes on.
    EXPECT_TRUE (d.Hop (8, {}).empty());
    EXPECT_EQ (d.Hop (9, { { 8, 64.0f } }), (Keys { 8 }));
    EXPECT_EQ (d.Hop (10, { { 8, 64.0f } }, List ({ Candidate (8) })), (Keys { kRepick2 + 1 }));

    // Reset starts the counter again.
    d.refiner.Reset();
    EXPECT_EQ (d.Hop (0, { { 8, 64.0f } }), (Keys { 8 }));
    EXPECT_EQ (d.Hop (1, { { 8, 64.0f } }, List ({ Candidate (8) })), (Keys { kRepick1 }));
}

TEST (RepickRefiner, APitchChangeOrASharedPitchSettlesAKeyForGood)
{
    Driver d;
    d.Hop (0, { { 7, 57.0f }, { 8, 45.0f } });
    // Key 7 moves to 58; key 8 is joined on 45 by key 9, which is new.
    EXPECT_EQ (d.Hop (1, { { 7, 57.6f }, { 8, 45.0f }, { 9, 44.8f } }, List ({ Candidate (7), Candidate (8), Candidate (9) })),
               (Keys { 7, 8, 9 }));
    // Key 9 settles on its second hop, while the pitch is still shared.
    EXPECT_EQ (d.Hop (2, { { 7, 58.0f }, { 8, 45.0f }, { 9, 44.8f } }, List ({ Candidate (9) })), (Keys { 7, 8, 9 }));
    // Alone again, none of them is ever repicked.
    EXPECT_EQ (d.Hop (3, { { 7, 58.0f }, { 9, 44.8f } }, List ({ Candidate (7), Candidate (9) })), (Keys { 7, 9 }));
    EXPECT_EQ (d.Hop (4, { { 7, 58.0f }, { 9, 44.8f } }, List ({ Candidate (7), Candidate (9) })), (Keys { 7, 9 }));
}

// A new inner key that takes the place of the repicked one on the same pitch within 14 ms carries the repick's key on:
// the inner stages caught up with the same pick.
TEST (RepickRefiner, ALateInnerRestartInheritsTheRepickKey)
{
    struct Case
    {
        const char* name;
        int64_t hopsAfter;
        bool oldKeyStays;
        float newPitch;
        uint64_t expected;
    };
    const Case cases[] = {
        { "3 hops after", 3, false, 57.2f, kRepick1 },
        { "4 hops after (512 samples, within 617)", 4, false, 57.0f, kRepick1 },
        { "5 hops after (640 samples)", 5, false, 57.0f, 11 },
        { "7 hops after", 7, false, 57.0f, 11 },
        { "while the repicked key is still there", 3, true, 57.0f, 11 },
        { "on another pitch", 3, false, 58.0f, 11 },
    };
    for (const auto& c : cases)
    {
        Driver d;
        d.Hop (0, { { 7, 57.0f } });
        ASSERT_EQ (d.Hop (1, { { 7, 57.0f } }, List ({ Candidate (7) })), (Keys { kRepick1 })) << c.name;
        for (int64_t hop = 2; hop < 1 + c.hopsAfter; ++hop)
            d.Hop (hop, { { 7, 57.0f } });
        std::vector<std::pair<uint64_t, float>> notes;
        if (c.oldKeyStays)
            notes.push_back ({ 7, 57.0f });
        notes.push_back ({ 11, c.newPitch });
        const auto keys = d.Hop (1 + c.hopsAfter, notes);
        EXPECT_EQ (keys.back(), c.expected) << c.name;
        // What a new key inherits is settled: no repick of its own follows.
        if (c.expected == kRepick1)
        {
            EXPECT_EQ (d.Hop (2 + c.hopsAfter, { { 11, c.newPitch } }, List ({ Candidate (11) })), (Keys { kRepick1 }))
                << c.name;
        }
    }
}
